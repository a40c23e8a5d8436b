// Preset answers: a prompt takes its answer by its id, whatever its wording, and typed as the
// keyboard would type it; the table refuses what no prompt of the catalog can take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "scsi/device.h"
#include "support/inproc.h"
#include "ui/fields.h"
#include "ui/preset.h"
#include "ui/prompt.h"
#include "ui/screen.h"

using namespace qvt;

namespace {

// A fresh machine whose script holds no key: any wait the presets do not answer ends the
// run (a script run dry), so each answer below came from the table.
void presets(std::initializer_list<std::pair<const char*, const char*>> answers) {
    fresh_machine("");
    preset_clear();
    std::string error;
    for (const auto& [key, answer] : answers)
        ASSERT_TRUE(preset_answer(key, answer, error)) << key << ": " << error;
}

struct Cleared : ::testing::Test {
    void TearDown() override { preset_clear(); }
};

}  // namespace

using Preset = Cleared;

TEST_F(Preset, APromptTakesItsAnswerByIdWhateverItsWording) {
    presets({{"passes", "7"}, {"flaw-list", "y"}});
    // Worded as no screen of the program words it: the id alone finds the answer.
    print_at(1, 1, "How many times round? ");
    char answer[12];
    ASSERT_TRUE(ask_field(PromptId::Passes, answer));
    EXPECT_STREQ(answer, "7");
    EXPECT_EQ(screen_text(22, 0, 1), "7");  // echoed as the keyboard's keys are
    EXPECT_EQ(pop_yes_no(PromptId::FlawList, "Mark this block bad for good?"), 1);
    // The same answer stands for the next asking.
    ASSERT_TRUE(ask_field(PromptId::Passes, answer));
    EXPECT_STREQ(answer, "7");
}

TEST_F(Preset, AStandingWindowIsAnsweredEveryTimeAndATestsOwnAnswersComeFirst) {
    presets({{"message-box", "Esc"},
             {"passes", "2"},
             {"sequential-write-read.passes", "5"},
             {"sequential-write-read.passes", "6"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(message_box("Anything at all"), KEY_CODE_ESC) << i;
    char answer[12];
    auto passes = [&] {
        EXPECT_TRUE(ask_field(PromptId::Passes, answer));
        return std::string(answer);
    };
    EXPECT_EQ(passes(), "2");  // no test runs: the common answer
    preset_test(TestId::SequentialWriteRead);
    EXPECT_EQ(passes(), "5");  // the test's own, in turn, the last one kept
    EXPECT_EQ(passes(), "6");
    EXPECT_EQ(passes(), "6");
    preset_test(TestId::ButterflySeek);
    EXPECT_EQ(passes(), "2");
}

TEST_F(Preset, AnEmptyLineAnswerTakesThePromptsDefaultAndAKeyPromptTakesOneKey) {
    presets({{"begin-block", ""}, {"end-block", ""}, {"passes", ""}, {"test-end", "Space"}});
    g.device.last_lba = 999;
    RangeAnswers r;
    ASSERT_TRUE(ask_range(4, r));
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.end, 999);
    EXPECT_EQ(r.passes, 1);
    EXPECT_EQ(read_key(PromptId::TestEnd) & 0xFF, ' ');
}

TEST_F(Preset, RefusesWhatNoPromptCanTake) {
    struct Case {
        const char* key;
        const char* answer;
        const char* reason;
    } cases[] = {
        {"colour", "1", "no prompt is named colour"},
        {"format.passes", "1", "no test is named format"},
        {"verify.pattern", "5A", "the test verify asks no pattern"},
        {"error-window", "Return", "error-window takes one key: a character, Enter, Esc or Space"},
        {"passes", "123456789012345", "passes takes at most 14 characters"},
        {"pattern", "a\tb", "pattern takes printable characters"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(preset_answer(c.key, c.answer, error)) << c.key;
        EXPECT_EQ(error, c.reason) << c.key;
    }
    // A file names the line it could not use.
    std::string path = ::testing::TempDir() + "answers.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("# comment\n\nmessage-box Enter\n  verify.flaw-list   n  \nbogus 1\n", f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(preset_load(path, error));
    EXPECT_EQ(error, path + ":5: no prompt is named bogus");
    // Only a regular file: a FIFO with no writer is refused at once, never waited on.
    std::string fifo = ::testing::TempDir() + "answers.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(preset_load(fifo, error));
    EXPECT_EQ(error, fifo + ": is not a regular file");
    std::remove(fifo.c_str());
}

TEST_F(Preset, AQuestionThatRefusesItsAnswerGetsItEightTimesThenTheKeyboard) {
    presets({{"passes", "x"}});
    fresh_machine("\"3\" Enter");  // the keyboard's answer, after the presets give up
    int16_t passes = 0;
    char answer[12];
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ask_field(PromptId::Passes, answer));
        if (answer[0] != 'x') break;
        ++refused;
    }
    EXPECT_EQ(refused, 8);
    ASSERT_TRUE(passes_answer(answer, passes));
    EXPECT_EQ(passes, 3);
}
