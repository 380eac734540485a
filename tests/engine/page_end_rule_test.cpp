// The page end rule of the spool road: data that end with "PG;" complete their page only when the
// interpreter reads that "PG;" as a command of its own, not as a label's text, a command's parameter or
// counted data. A document cut at every byte gives the same jobs as the document whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;

const std::string kPage = "IN;SP1;PU0,0;PD1000,0,1000,1000;PU;PG;";

class PageEndRule : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    settings_ = DefaultSettings();
    for (int c = 0; c < 8; ++c) SetU16(settings_, settings::ClassBlock(c) + settings::kClassColourMode, 4);
  }

  // The bytes the printer holds after the document is handed over in the chunks given by cuts (the
  // offsets where a chunk ends), and the document then ended with ostrelinClean.
  Bytes Jobs(const std::string& document, const std::vector<size_t>& cuts,
             std::vector<std::string>* messages) {
    MemorySpooler spooler;
    CapturedMessages captured;
    RecordSet set;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(document.size());
    for (const size_t end : ends) {
      debut(spooler.printerHandle, reinterpret_cast<const uint8_t*>(document.data() + at),
            static_cast<uint32_t>(end - at), settings_.data(), set.spool, set.ctx, set.job);
      at = end;
    }
    ostrelinClean(set.ctx, set.spool, set.job);
    *messages = captured.texts;
    return spooler.job;
  }

  static size_t Count(const Bytes& jobs) {
    const Bytes header = {'!', 'L', 'A', ' ', '1', '9', '2', ';'};
    size_t count = 0;
    for (size_t at = Find(jobs, header); at != std::string::npos; at = Find(jobs, header, at + 1)) ++count;
    return count;
  }

  std::vector<uint8_t> settings_;
};

// Every document, cut in two at every byte and handed over a byte at a time, gives the jobs it gives
// whole: a "PG;" that is no page end of its own never completes a page early.
TEST_F(PageEndRule, ADocumentCutAtEveryByteGivesTheJobsOfTheWholeDocument) {
  const struct {
    std::string document;
    size_t jobs;
  } kCases[] = {
      {kPage + kPage + "\r\n\x1A", 2},
      {"IN;SP1;PU0,0;LBAPG;B\x03PD100,100;PU;PG;" + kPage, 2},                   // "PG;" in a label's text
      {"IN;SP1;DT#;PU0,0;LBPG;#PD500,0;PU;PG;\r\n", 1},                          // with the terminator DT set
      {"IN;SP1;DT;PU0,0;LBPG;PG;" + kPage, 2},                                   // ";" as the terminator
      {"IN;SP1;PU0,0;!LBPG;PD500,0;PU;PG;", 1},                                  // the engraver's label
      {"IN;SP1;PU0,0;PD500,0;SPG;PD500,500;PU;PG;", 1},                          // "PG;" behind SP
      {"IN;SP1;PU0,0;!JH3,PG;PD500,0;PU;PG;", 1},                                // counted data
      {"IN;SP1;SMPG;PU0,0;PD500,0;PU;PG;", 1},                                   // a symbol
      {"IN;SP1;PU0,0;PD500,0;\x1B*r8S\x1B*b3WPG;\x1B*rB;PU;PG;" + kPage, 2},     // raster data
      {"IN;SP1;PU0,0;PD500,0;\x1B*r16S\x1B*b2m5WPG;\x01\x02\x1B*rB;PU;PG;", 1},  // more raster data to come
      {"IN;SP1;PU0,0;PE<PG;PD500,0;PU;PG;", 1},                                  // encoded points
      // Two planes in one escape, the data of each "PG;".
      {"IN;SP1;PU0,0;PD500,0;\x1B*r24S\x1B*v1W\0\0\2\x1B*b3vPG;3WPG;\x1B*rB;PU;PG;"s, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.document));
    std::vector<std::string> messages;
    const Bytes whole = Jobs(c.document, {}, &messages);
    ASSERT_EQ(Count(whole), c.jobs);
    EXPECT_TRUE(messages.empty()) << messages.front();
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.document.size(); ++cut) {
      everyByte.push_back(cut);
      const Bytes cutOnce = Jobs(c.document, {cut}, &messages);
      EXPECT_EQ(cutOnce, whole) << "cut after byte " << cut;
      EXPECT_TRUE(messages.empty()) << "cut after byte " << cut << ": " << messages.front();
    }
    EXPECT_EQ(Jobs(c.document, everyByte, &messages), whole) << "a byte at a time";
  }
}

}  // namespace
}  // namespace ostrelin::test
