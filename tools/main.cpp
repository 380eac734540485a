// The ostrelin command-line program: parses the command line and runs one command of the toolkit.
#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

#include "tools/commands.h"
#include "tools/font_sheet.h"
#include "tools/render.h"
#include "tools/job_info.h"
#include "tools/preview.h"
#include "tools/print.h"
#include "tools/tool_error.h"

namespace tools = ostrelin::tools;

// Each subcommand's callback runs during parsing, after its option values are stored, and only
// puts a closure into action; the command itself runs after parse returns, so a command-line error
// never starts any work. Each closure captures main's locals by reference, which holds because
// action is called inside main while those locals live.
int main(int argc, char** argv) {
  // The dump writes millions of lines through std::cout; it needs no ordering with C stdio.
  std::ios::sync_with_stdio(false);
  // An output that closes (a pipe into head) fails the write that follows, and the command reports it
  // and exits 1, instead of the signal ending the program without a word.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "ostrelin: turns printed pages into a laser engraver's machine job stream.\n"
      "File names may be \"-\" for standard input or output; a regular output file is replaced only\n"
      "when the command succeeds. Exit status: 0 success, 1 the work failed (engine error, unreadable or\n"
      "empty input, incomplete output), 2 the command line, the settings or an input file is malformed or\n"
      "refused (--force takes refused settings as given).",
      "ostrelin"};
  // The version text is the program name followed by OSTRELIN_VERSION; CLI11 answers --version by
  // throwing a ParseError whose exit code is 0, so it goes through the catch below and ends with
  // the success status.
  app.set_version_flag("--version", std::string("ostrelin ") + OSTRELIN_VERSION);
  // A positive count makes CLI11 require exactly that many subcommands, so with none the parse
  // throws and exits with the usage status; this also guarantees a callback has set action before
  // it is called, since an empty std::function would throw std::bad_function_call.
  app.require_subcommand(1);
  // Stays empty until the chosen subcommand's callback fills it.
  std::function<int()> action;

  CLI::App* settings = app.add_subcommand("settings", "The driver settings record: JSON form and raw form");
  // The settings group is only a container, so "ostrelin settings" alone is refused by the parser
  // rather than doing nothing.
  settings->require_subcommand(1);
  // The four settings subcommands share these two strings; only one subcommand runs, so no value
  // leaks between them, and "-" keeps standard output as the default destination.
  std::string settingsInput;
  std::string settingsOutput = "-";
  CLI::App* defaults = settings->add_subcommand("defaults", "Print the JSON settings of a sensible machine");
  std::string defaultsRoad = "print";
  // IsMember rejects any value other than the two listed at parse time, so SettingsDefaults is
  // only ever called with "print" or "render".
  defaults->add_option("--road", defaultsRoad,
                       "print: the defaults of `print` (HPGL: kind 3, orientation 2); render: those of `render` "
                       "(pictures and strokes: kind 1, orientation 0) (default: print)")
      ->check(CLI::IsMember({"print", "render"}));
  defaults->add_option("-o,--output", settingsOutput, "Output file (default: standard output)");
  defaults->footer(
      "Both are a 600 x 300 mm plate at 500 dpi. HPGL's y runs up and a picture's rows run down, so the\n"
      "two roads need different orientations to engrave as drawn; examples/profiles/ has both.\n"
      "Example:\n  ostrelin settings defaults -o machine.json\n"
      "  ostrelin settings defaults --road render -o picture-machine.json");
  // The inner lambda reads defaultsRoad and settingsOutput when action is called, not when the
  // callback runs, so it sees the final parsed values.
  defaults->callback([&] { action = [&] { return tools::SettingsDefaults(defaultsRoad, settingsOutput); }; });
  CLI::App* show = settings->add_subcommand("show", "Print a settings file (JSON or raw record) as JSON");
  show->add_option("FILE", settingsInput, "Settings file")->required();
  show->add_option("-o,--output", settingsOutput, "Output file (default: standard output)");
  show->footer("Example:\n  ostrelin settings show record.bin");
  show->callback([&] { action = [&] { return tools::SettingsShow(settingsInput, settingsOutput); }; });
  CLI::App* decode = settings->add_subcommand("decode", "Print a raw settings record as JSON");
  decode->add_option("RECORD", settingsInput, "Raw settings record of 1828 bytes")->required();
  decode->add_option("-o,--output", settingsOutput, "Output file (default: standard output)");
  decode->footer("Example:\n  ostrelin settings decode record.bin -o machine.json");
  decode->callback([&] { action = [&] { return tools::SettingsDecode(settingsInput, settingsOutput); }; });
  CLI::App* encode =
      settings->add_subcommand("encode", "Write the raw settings record of a JSON settings file");
  encode->add_option("FILE", settingsInput, "JSON settings file")->required();
  // Unlike show and decode, encode requires -o, so the "-" default is never used here; the raw
  // record always goes to a named file.
  encode->add_option("-o,--output", settingsOutput, "Raw record file")->required();
  encode->footer(
      "Lengths are in micrometres, resolutions in dots per inch, powers in percent, speeds in mm/s, as the\n"
      "field names say.\n\nExample:\n  ostrelin settings encode machine.json -o record.bin");
  encode->callback([&] { action = [&] { return tools::SettingsEncode(settingsInput, settingsOutput); }; });

  tools::RenderCommandArguments renderArguments;
  // Two separate flags are kept here and folded into renderArguments.rows by the callback, because
  // the argument struct holds one three-way choice rather than two booleans.
  bool renderBits = false;
  bool renderGrey = false;
  CLI::App* render = app.add_subcommand(
      "render",
      "Run the rendering road on PNG images and a stroke script (lines \"colour N\", \"pu X Y\", \"pd X Y\",\n"
      "\"eof\", \"# comment\"). Each image pixel is one dot at the engine resolution of the settings; an\n"
      "image's transparent pixels are white. Black-and-white images go in as one-bit rows, others as grey\n"
      "rows; --bits makes every image one-bit rows, a pixel engraved when its grey (30 % red, 59 % green,\n"
      "11 % blue) is below 128.");
  // The same variable is bound both as --strokes and as the positional STROKES, so either spelling
  // sets the script.
  render->add_option("--strokes,STROKES", renderArguments.script, "Stroke script (\"-\" for standard input)");
  // expected(1) makes each --image take exactly one value, and TakeAll keeps every occurrence in
  // command-line order instead of only the last.
  render->add_option("--image", renderArguments.images,
                     "PNG image FILE.png, or FILE.png@X,Y to place its top left corner X, Y millimetres from the "
                     "plate's origin (default 0,0); may be given several times")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The option pointer is kept only so --grey can name it in excludes; giving both flags is then a
  // parse error.
  CLI::Option* bitsFlag =
      render->add_flag("--bits", renderBits, "One-bit rows for every image (grey below 128 is engraved)");
  render->add_flag("--grey", renderGrey, "Grey rows for every image, black-and-white ones included")
      ->excludes(bitsFlag);
  render->add_option("--class", renderArguments.colourClass,
                     "Colour class of one-bit image rows, 0 to 8 (default 0; 8 is white, never engraved)")
      ->check(CLI::Range(0, 8));
  render->add_option("--settings", renderArguments.settings,
                     "Settings file, JSON or raw (default: the defaults)");
  render->add_option("-o,--output", renderArguments.output, "Job file to write")->required();
  render->add_flag("--trace", renderArguments.trace, "Show the engine's diagnostics on standard error");
  render->add_flag("--force", renderArguments.force,
                   "Use settings the machine cannot work with (power above 100 %, speed or passes 0, ...) as given");
  render->add_option("--preview", renderArguments.preview, "Also write a preview of the job (FILE.png or FILE.svg)");
  render->footer(
      "Stroke coordinates are dots at the vector resolution for machine kinds 0, 1 and 4, hundredths of a\n"
      "millimetre for kinds 5 and 11, plotter units (0.025 mm) otherwise.\n\nExamples:\n"
      "  ostrelin render --strokes examples/sample-strokes.txt -o job.bin --preview job.png\n"
      "  ostrelin render --image examples/sample-logo.png@10,5 --image examples/sample-photo.png@30,5 -o job.bin");
  render->callback([&] {
    // --bits wins, then --grey, else automatic; since the two flags exclude each other, at most
    // one is true. For example, --grey alone gives kGrey, and neither flag gives kAuto.
    renderArguments.rows =
        renderBits ? tools::ImageRows::kBits : (renderGrey ? tools::ImageRows::kGrey : tools::ImageRows::kAuto);
    action = [&] { return tools::RenderCommand(renderArguments); };
  });

  tools::PrintArguments printArguments;
  CLI::App* print = app.add_subcommand("print", "Run the spool road on HPGL: chunks handed to the engine as a spooler does");
  print->add_option("INPUT", printArguments.input, "HPGL file (\"-\" for standard input)")->required();
  // The option pointer is kept so the callback can tell an explicit -o from the untouched default.
  CLI::Option* printOutput = print->add_option(
      "-o,--output", printArguments.output,
      "Job file (default: standard output, not a terminal); without --printer the engine writes the file itself");
  print->add_option("--settings", printArguments.settings, "Settings file, JSON or raw (default: the defaults)");
  print->add_option("--printer", printArguments.printer, "Send the jobs through a printer of this name");
  print->add_option("--printer-data", printArguments.printerData, "File keeping the printer's data");
  print->add_option("--chunk", printArguments.chunkBytes, "Bytes per chunk handed to the engine (default 65536)");
  print->add_flag("--trace", printArguments.trace, "Show the interpreter's diagnostics on standard error");
  print->add_flag("--force", printArguments.force,
                  "Use settings the machine cannot work with (power above 100 %, speed or passes 0, ...) as given, "
                  "and read an input that looks like something else (a PDF, a picture, ...) as HPGL");
  print->add_option("--preview", printArguments.preview, "Also write a preview of the job (FILE.png or FILE.svg)");
  // PositiveNumber refuses zero and negative limits at parse time.
  print->add_option("--max-job-bytes", printArguments.maxJobBytes,
                    "Most bytes a job may write to its plot command file and its job stream (default: 64 MiB or "
                    "10,000 bytes per byte of HPGL, whichever is larger, within the free space of the scratch "
                    "directory less a reserve; a job beyond it is aborted)")
      ->check(CLI::PositiveNumber);
  // The {false} suffix makes this flag store false when given, so --no-page-end clears the same
  // appendPageEnd that --append-page-end below sets.
  print->add_flag("--no-page-end{false}", printArguments.appendPageEnd,
                  "Do not add \"PG;\" when the input ends without a page end (the last job is then aborted)");
  // Kept for scripts written when the page end had to be asked for; it is the default now.
  print->add_flag("--append-page-end", printArguments.appendPageEnd)->group("");
  print->footer(
      "Chunks are in bytes; a job ends at a page end (\"PG;\", also when white space, Ctrl-Z or NUL\n"
      "padding follow it), and every page of the input becomes a job: with -o FILE the file holds them in\n"
      "order, each starting with \"!LB 1;\". An input that ends without a page end gets one (said on\n"
      "standard error). Coordinates are HPGL plotter units (0.025 mm) or the scaled units of SC; with the\n"
      "default settings the drawing is engraved at its true size, its origin at the plate's bottom-left\n"
      "corner and y running up (see `ostrelin preview --help` for the plate's frame).\n\nExamples:\n"
      "  ostrelin print drawing.hpgl -o job.bin\n"
      "  ostrelin print drawing.hpgl --settings machine.json --printer Engraver -o job.bin --preview job.png\n"
      "  cat drawing.hpgl | ostrelin print - > job.bin");
  print->callback([&] {
    // count() is zero when -o never appeared on the command line, which is how Print learns
    // whether to use its standard-output default.
    printArguments.outputGiven = printOutput->count() > 0;
    action = [&] { return tools::Print(printArguments); };
  });

  tools::DumpArguments dumpArguments;
  CLI::App* dump = app.add_subcommand("dump", "Decode a machine job stream and print its elements");
  dump->add_option("JOB", dumpArguments.job, "Job file")->required();
  dump->add_flag("--json", dumpArguments.json, "Print JSON instead of text");
  dump->add_flag("--summary", dumpArguments.summaryOnly, "Print the summary only");
  // Only 8 or 12 pass the check; when the option is absent, the default chosen from the job
  // header's controller kind applies.
  dump->add_option("--motion-record-bytes", dumpArguments.motionRecordBytes,
                   "Size of motion records, 8 or 12 (default: from the job header's controller kind)")
      ->check(CLI::IsMember({8, 12}));
  dump->footer(
      "Offsets are in bytes from the start of the file; motion records are shown in motor steps or\n"
      "hundredths of a millimetre, as the job header's controller says.\n\nExamples:\n"
      "  ostrelin dump job.bin\n  ostrelin dump job.bin --summary\n  ostrelin dump job.bin --json > job.json");
  dump->callback([&] { action = [&] { return tools::Dump(dumpArguments); }; });

  tools::PreviewArguments previewArguments;
  CLI::App* preview = app.add_subcommand(
      "preview", "Draw a job stream as the engraver will execute it: PNG of the plate, or SVG of the vector moves");
  preview->add_option("JOB", previewArguments.job, "Job file (\"-\" for standard input)")->required();
  preview->add_option("-o,--output", previewArguments.output,
                      "Picture to write: FILE.png (raster and vectors) or FILE.svg (vectors in mm, raster as an "
                      "embedded image)")
      ->required();
  // A positive scale is required; zero or a negative value would be refused before Preview runs.
  preview->add_option("--scale", previewArguments.options.pixelsPerMm,
                      "Pixels per millimetre of plate (default: the longer plate side on 1600 pixels, at most "
                      "one pixel per dot)")
      ->check(CLI::PositiveNumber);
  preview->add_flag("--travel", previewArguments.options.travel,
                    "Also draw pen-up travel and raster head moves as thin dashed blue lines");
  // NonNegativeNumber admits 0, which is the first group in the numbering the help text describes.
  preview->add_option("--class", previewArguments.options.group,
                      "Draw only settings group N (0 for the first): work under equal power, speed, AI, FR and SL; "
                      "the stream names no colour class, so groups are numbered in the order the job uses them "
                      "and drawn in the colours of classes 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, "
                      "6 cyan, 7 orange")
      ->check(CLI::NonNegativeNumber);
  preview->add_option("--job", previewArguments.options.job, "Job of a series stream, 1 for the first (default 1)")
      ->check(CLI::PositiveNumber);
  preview->footer(
      "The plate's frame: the origin is the plate's top-left corner as the operator faces the machine; x runs\n"
      "to the right along the raster rows, y runs down, row after row; the job header gives the plate's\n"
      "width along x and height along y (exchanged for the turned orientations 4 to 7). The picture shows\n"
      "the plate that way up, and `ostrelin info` gives positions in the same frame. A picture printed on\n"
      "the rendering road (rows from the top down) is engraved upright; so is HPGL (y running up) with the\n"
      "defaults of `ostrelin print`, its origin at the plate's bottom-left corner.\n\n"
      "Raster rows are shaded by their power (a grey byte of 128, or \"PW\" 100, is full colour); positions come "
      "from the head moves and the job header's plate and resolutions.\n\nExamples:\n"
      "  ostrelin preview job.bin -o job.png\n  ostrelin preview job.bin -o job.png --scale 4 --travel\n"
      "  ostrelin preview job.bin -o vectors.svg --class 1");
  preview->callback([&] { action = [&] { return tools::Preview(previewArguments); }; });

  tools::InfoArguments infoArguments;
  CLI::App* info = app.add_subcommand("info", "Summarise a job stream for the operator: machine, plate, time, "
                                              "power, speed, passes, raster area, vector length, warnings");
  info->add_option("JOB", infoArguments.job, "Job file (\"-\" for standard input)")->required();
  info->add_flag("--json", infoArguments.json, "Print JSON instead of text");
  info->add_option("--settings", infoArguments.settings,
                   "Settings the job was made with: each group is named by the colour classes with its values");
  // Only positive indexes reach Info; an index beyond the jobs in the stream is refused later by
  // SummariseJob with a UsageError, so it still ends with the usage status.
  info->add_option("--job", infoArguments.jobIndex, "Job of a series stream, 1 for the first (default 1)")
      ->check(CLI::PositiveNumber);
  info->footer(
      "Units: lengths in mm, areas in mm2, power in percent, speed in mm/s (the \"vd\" word / 10), time in hours, "
      "minutes and seconds from the job's \"TE\" estimate.\n\nExamples:\n  ostrelin info job.bin\n"
      "  ostrelin info job.bin --json");
  // Info reports warnings inside the summary and still returns status 0 for them.
  info->callback([&] { action = [&] { return tools::Info(infoArguments); }; });

  tools::FontSheetArguments fontSheetArguments;
  CLI::App* fontSheet = app.add_subcommand(
      "font-sheet",
      "Draw every glyph of the label font's character sets on its grid, with its code, to check the font by eye");
  fontSheet->add_option("-o,--output", fontSheetArguments.output, "PNG file to write (\"-\" for standard output)")
      ->required();
  // Range(0, 7) limits the choice to the eight character sets the sheet can draw.
  fontSheet->add_option("--set", fontSheetArguments.options.set, "Draw only character set N, 0 to 7 (default: all)")
      ->check(CLI::Range(0, 7));
  fontSheet->add_option("--step", fontSheetArguments.options.stepPixels,
                        "Pixels per glyph grid step (default 6; a capital is 4 x 6 steps)")
      ->check(CLI::Range(tools::kMinSheetStepPixels, tools::kMaxSheetStepPixels));
  fontSheet->footer(
      "Codes 32 to 127 of each set, 16 to a row. Each cell shows the grid the glyphs are drawn on (gx -1 to 6\n"
      "across, gy -4 to 11 up) in light grey, the baseline and cap height in light blue, the x-height dotted;\n"
      "the code is printed under the cell, in red for a non-spacing character (it overprints the character\n"
      "before it). A set 0 label draws its bytes 128 to 255 from set 7, at the byte less 128.\n\nExamples:\n"
      "  ostrelin font-sheet -o sheet.png\n  ostrelin font-sheet -o set2.png --set 2 --step 10");
  fontSheet->callback([&] { action = [&] { return tools::FontSheet(fontSheetArguments); }; });

  try {
    // parse throws a ParseError for errors and also for --help and --version, which are not
    // failures.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, version or error message and returns its exit code; 0 (help or
    // version) becomes the success status and any other code the usage status, so every malformed
    // command line ends the same way.
    return app.exit(error) == 0 ? tools::kExitOk : tools::kExitUsage;
  }
  try {
    // Exactly one callback has stored a closure by now, so this runs the single chosen command and
    // returns its status.
    return action();
  } catch (const tools::ToolError& error) {
    std::cerr << "ostrelin: " << error.what() << '\n';
    // A ToolError carries its own status, so a command can report a malformed input as a usage
    // error and a failed operation as a failure.
    return error.exitStatus();
  } catch (const std::exception& error) {
    std::cerr << "ostrelin: " << error.what() << '\n';
    // Any other exception, such as an allocation or library error, is reported the same way and
    // counted as a failed run.
    return tools::kExitFailed;
  }
}
