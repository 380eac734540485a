// ostrelin-printer: an IPP Everywhere printer application for laser engravers. PAPPL's main loop gives
// the standard sub-commands; the server made here takes HPGL through the spool road and PNG, JPEG, PWG
// and Apple raster through the rendering road, and sends the machine job stream to the printer's device.
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "printer/device_spooler.h"
#include "printer/engine_host.h"
#include "printer/last_preview.h"
#include "printer/printer_app.h"
#include "printer/profiles.h"
#include "printer/upload_guard.h"

#ifndef OSTRELIN_VERSION
#define OSTRELIN_VERSION "0"
#endif

namespace ostrelin::printer {
namespace {

constexpr const char* kName = "ostrelin-printer";

// Formats the printer engraves; anything else is aborted with a message saying so.
bool Engraveable(const char* format) {
  static constexpr const char* kFormats[] = {kHpglFormat,  kJobFormat,         "image/png",
                                             "image/jpeg", "image/pwg-raster", "image/urf"};
  for (const char* known : kFormats) {
    if (std::strcmp(format, known) == 0) return true;
  }
  return false;
}

// Messages being set on threads of their own; the server waits for them before it ends.
std::atomic<int> gSettingMessages{0};

// Sets a job's message once PAPPL has released the job: PAPPL raises its events with the job locked.
void SetMessageLater(pappl_job_t* job, std::string message, pappl_jreason_t reason) {
  ++gSettingMessages;
  try {
    std::thread([job, message = std::move(message), reason] {
      papplJobSetMessage(job, "%s", message.c_str());
      papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
      --gSettingMessages;
    }).detach();
  } catch (const std::exception&) {
    --gSettingMessages;
  }
}

// PAPPL 1.3 accepts any document format at submission and aborts the job of a format it cannot process
// without a word; the message saying why is set as soon as the job exists. A job that PAPPL itself
// aborted (a damaged image, or one larger than PAPPL's image limits) gets a message when it ends.
void EventCallback(pappl_system_t*, pappl_printer_t*, pappl_job_t* job, pappl_event_t event, void*) {
  if (job == nullptr) return;
  if (event == PAPPL_EVENT_JOB_CREATED) NoteJobReceiving(job);
  const char* format = papplJobGetFormat(job);
  if (event == PAPPL_EVENT_JOB_CREATED && format != nullptr && !Engraveable(format)) {
    SetMessageLater(
        job,
        std::strcmp(format, "application/octet-stream") == 0
            ? std::string("The document's format was not recognised: the printer takes HPGL, PNG, "
                          "JPEG, PWG raster and Apple raster.")
            : "Document format " + std::string(format) +
                  " is not supported: the printer takes HPGL, PNG, JPEG, PWG raster and Apple raster "
                  "(print other documents through a driverless CUPS queue).",
        PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
  } else if (event == PAPPL_EVENT_JOB_COMPLETED && papplJobGetState(job) == IPP_JSTATE_ABORTED &&
             papplJobGetMessage(job) == nullptr && format != nullptr &&
             std::strncmp(format, "image/", 6) == 0) {
    SetMessageLater(
        job,
        "The image could not be read: it is damaged, or larger than the printer takes (16384 x 16384 "
        "pixels, 1 GiB).",
        PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR);
  }
}

pappl_loglevel_t LogLevel(const char* value) {
  if (value == nullptr) return PAPPL_LOGLEVEL_WARN;
  static constexpr struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                 {"error", PAPPL_LOGLEVEL_ERROR},
                 {"warn", PAPPL_LOGLEVEL_WARN},
                 {"info", PAPPL_LOGLEVEL_INFO},
                 {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& level : kLevels) {
    if (std::strcmp(value, level.name) == 0) return level.level;
  }
  return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t ServerOptions(const char* value) {
  unsigned options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
  static constexpr struct {
    const char* name;
    unsigned set;
    unsigned clear;
  } kOptions[] = {{"none", 0, ~0u},
                  {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, 0},
                  {"no-multi-queue", 0, PAPPL_SOPTIONS_MULTI_QUEUE},
                  {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, 0},
                  {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER, 0},
                  {"no-web-interface", 0, PAPPL_SOPTIONS_WEB_INTERFACE},
                  {"web-log", PAPPL_SOPTIONS_WEB_LOG, 0},
                  {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, 0},
                  {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, 0},
                  {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, 0},
                  {"no-tls", PAPPL_SOPTIONS_NO_TLS, 0}};
  std::string list = value != nullptr ? value : "";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    for (const auto& option : kOptions) {
      if (item == option.name) options = (options & ~option.clear) | option.set;
    }
    start = end + 1;
  }
  return static_cast<pappl_soptions_t>(options);
}

// The spool directory PAPPL's own server would use.
std::string DefaultSpoolDirectory() {
  if (::getuid() == 0) {
    ::mkdir("/var/spool", 0755);
    return std::string("/var/spool/") + kName;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    const std::string config = std::string(home) + "/.config";
    ::mkdir(config.c_str(), 0700);
    return config + "/" + kName + ".d";
  }
  return std::string(papplGetTempDir()) + "/" + kName + std::to_string(::getuid()) + ".d";
}

// Set when this process runs the server (the system callback runs for "server" and "drivers").
bool gServing = false;

// The local socket PAPPL's main loop listens on for the sub-commands (as PAPPL names it on Debian):
// PAPPL leaves it behind when the server ends.
std::string LocalSocketPath() {
  if (::getuid() == 0) return std::string("/run/") + kName + ".sock";
  return std::string(papplGetTempDir()) + "/" + kName + std::to_string(::getuid()) + ".sock";
}

// Removes the socket this server left, unless another server answers on it now.
void RemoveLocalSocket() {
  const std::string path = LocalSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  if (!answered) ::unlink(path.c_str());
}

std::string& StateFile() {
  static std::string path;
  return path;
}

std::vector<pappl_pr_driver_t>& Drivers() {
  static std::vector<pappl_pr_driver_t> drivers;
  return drivers;
}

pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void*) {
  const auto option = [&](const char* name) { return cupsGetOption(name, numOptions, options); };

  int port = 0;
  if (const char* value = option("server-port")) {
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || number < 0 || number > 65535) {
      std::fprintf(stderr, "%s: Bad 'server-port' value.\n", kName);
      return nullptr;
    }
    port = static_cast<int>(number);
  }
  const char* spoolOption = option("spool-directory");
  const std::string spool = spoolOption != nullptr ? spoolOption : DefaultSpoolDirectory();
  const char* profilesOption = option("profiles-directory");
  const std::string profilesDirectory =
      profilesOption != nullptr ? profilesOption : DefaultProfilesDirectory();

  std::vector<std::string> problems;
  std::vector<Profile> profiles = LoadProfiles(profilesDirectory, &problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s: %s\n", kName, problem.c_str());

  pappl_system_t* system = papplSystemCreate(ServerOptions(option("server-options")), kName, port,
                                             "_print,_universal", spool.c_str(), option("log-file"),
                                             LogLevel(option("log-level")), option("auth-service"), false);
  if (system == nullptr) return nullptr;
  for (const std::string& problem : problems) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Profile skipped: %s", problem.c_str());
  }
  if (const char* group = option("admin-group")) papplSystemSetAdminGroup(system, group);
  if (const char* host = option("server-hostname")) papplSystemSetHostName(system, host);
  if (option("private-server") == nullptr) {
    // Loopback only unless the operator names the addresses to listen on.
    const char* listen = option("listen-hostname");
    papplSystemAddListeners(system, listen != nullptr ? listen : "localhost");
  }

  SetProfiles(std::move(profiles));
  std::vector<pappl_pr_driver_t>& drivers = Drivers();
  drivers.clear();
  for (const Profile& profile : Profiles()) {
    drivers.push_back({profile.name.c_str(), profile.description.c_str(), nullptr, nullptr});
  }
  papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), nullptr,
                               AddPreviewPages, DriverCallback, nullptr);
  papplSystemAddMIMEFilter(system, kHpglFormat, kJobFormat, HpglFilter, nullptr);
  papplSystemAddMIMEFilter(system, "image/png", kJobFormat, PngFilter, nullptr);
  papplSystemSetMIMECallback(system, DetectFormat, nullptr);
  papplSystemSetEventCallback(system, EventCallback, nullptr);
  papplSystemSetFooterHTML(system, "Ostrelin engraver printer application " OSTRELIN_VERSION);

  if (const char* stateDirectory = option("state-directory")) {
    ::mkdir(stateDirectory, 0700);
    StateFile() = std::string(stateDirectory) + "/" + kName + ".state";
    papplSystemLoadState(system, StateFile().c_str());
    papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                               const_cast<char*>(StateFile().c_str()));
  }

  InstallDeviceSpooler();
  InstallMessageRouting();
  gServing = true;
  return system;
}

void Usage(void*) {
  std::printf(
      "Usage: %s SUB-COMMAND [OPTIONS] [FILES]\n"
      "       %s --help | --version\n\n"
      "Sub-commands:\n"
      "  add -d NAME -m PROFILE -v DEVICE-URI   Add a printer for a machine profile.\n"
      "  delete -d NAME                         Delete a printer.\n"
      "  modify -d NAME -o NAME=VALUE           Change a printer's defaults.\n"
      "  printers | jobs | status | options     Show printers, jobs, status, options.\n"
      "  drivers [-o profiles-directory=DIR]    List the machine profiles.\n"
      "  devices                                List the devices.\n"
      "  submit [-d NAME] [-o NAME=VALUE] FILE  Print a file.\n"
      "  server [-o NAME=VALUE ...]             Run the server.\n"
      "  shutdown                               Stop the server.\n\n"
      "Server options:\n"
      "  -o server-port=PORT           TCP port (0 or unset: the first free from 8000 + uid %% 1000)\n"
      "  -o listen-hostname=HOST       addresses to listen on (default: localhost, loopback only)\n"
      "  -o spool-directory=DIR        where documents wait while they print\n"
      "  -o state-directory=DIR        where the state file with the printers is kept\n"
      "  -o profiles-directory=DIR     machine profiles: NAME.json, the settings JSON of a machine\n"
      "                                (NAME.render.json beside it: its settings for pictures)\n"
      "                                (default %s)\n"
      "  -o log-file=FILE              log file ('-' for standard error)\n"
      "  -o log-level=LEVEL            fatal, error, warn, info or debug\n"
      "  -o server-options=LIST        no-tls, no-web-interface, web-remote, ... (comma-separated)\n\n"
      "Job options (IPP attributes, also -o NAME=VALUE of submit):\n"
      "  laser-power=0..100 (percent)  laser-speed=MM/S  engraving-passes=N\n"
      "  grey-mode=threshold|error-diffusion|halftone|stamp\n"
      "  print-color-mode=bi-level|monochrome|color\n\n"
      "Documents: HPGL (application/vnd.hp-HPGL, recognised by content), PNG, JPEG, PWG raster, Apple "
      "raster.\n",
      kName, kName, DefaultProfilesDirectory().c_str());
}

}  // namespace
}  // namespace ostrelin::printer

int main(int argc, char* argv[]) {
  // A device that closes its connection must fail a write, not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  namespace p = ostrelin::printer;
  const int status = papplMainloop(argc, argv, OSTRELIN_VERSION, nullptr, 0, nullptr, nullptr,
                                   p::DriverCallback, nullptr, nullptr, p::SystemCallback, p::Usage, nullptr);
  bool server = false;
  for (int i = 1; i < argc; ++i) server = server || std::strcmp(argv[i], "server") == 0;
  if (p::gServing && server) p::RemoveLocalSocket();
  // No background thread of ours may run while the program exits and its objects are destroyed.
  p::WaitForPreviews(std::chrono::seconds(60));
  while (p::gSettingMessages.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return status;
}
