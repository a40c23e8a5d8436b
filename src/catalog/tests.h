// The table of tests: every row of the Test, Command and Buffer menus with its stable name,
// menu and hot key, help topic, guards and the prompts it asks, and the table of prompts and
// standing windows a run may wait at. Plain constexpr data: the station includes it too.
#pragma once
#include <cstddef>
#include <cstdint>

// A row's stable identity: records, the answers of unattended runs and the command line name
// a test by it, never by its menu text.
enum class TestId : uint8_t {
    RandomRead,
    SequentialRead,
    Verify,
    RandomWriteRead,
    SequentialWriteRead,
    QuickQc,
    ConfirmDrive,
    ButterflySeek,
    SeekPerformance,
    TransferPerformance,
    DiskConfidence,
    SurfaceScan,
    TapeRead,
    TapeWrite,
    TapeQuickQc,
    TapeConfirmDrive,
    CertifyTape,
    ResetExabyte,
    TapeConfidence,
    UserCommand,
    ViewSense,
    ReadDevice,
    SetBuffer,
    EditBuffer,
    SaveBuffer,
    LoadBuffer,
    WriteDevice,
    // On no menu: the command line's and the station's.
    Health,
    SelfTest,
    None,
};

// Every place a run waits for an answer. Prompts belong to the rows that ask them; standing
// windows come up as often as a run makes them, in any test.
enum class PromptId : uint8_t {
    None,
    // Standing windows.
    ErrorWindow,
    MessageBox,
    QuitQuestion,
    FlawList,
    CompareError,
    TestEnd,
    TapePassEnd,
    TapeQcEnd,
    More,
    ScanCurve,
    BlockSizeNotice,
    // The questions of the rows.
    BeginBlock,
    EndBlock,
    Passes,
    Pattern,
    QcConfirm,
    BeginTest,
    Amount,
    TapeFormat,
    CommandChoice,
    CdbLength,
    DataDirection,
    DataLength,
    CdbByte,
    SendConfirm,
    StartBlock,
    BlockCount,
    TapeBlocks,
    WriteConfirm,
    SetConfirm,
    BufferPattern,
    FileName,
    GotoBuffer,
    GotoDrive,
    SelfTestKind,
    Count_,
};

// What an answer is.
enum class AnswerKind : uint8_t {
    YesNo,
    Block,
    Count,
    Passes,
    HexPattern,
    Choice,
    FileName,
    AnyKey
};
// How it is typed: a line ended by Enter (the answer's characters, then Enter), or one key
// (a character, or Enter, Esc, Space).
enum class Input : uint8_t { Line, Key };

struct PromptRow {
    PromptId id;
    const char* name;  // stable, lower case: the answers file and the command line use it
    AnswerKind answer;
    Input input;
    bool standing;        // a window of any test, answered every time it comes up
    const char* wording;  // what the screen shows (the program's own text says it again)
};

inline constexpr PromptRow PROMPTS[] = {
    {PromptId::None, "", AnswerKind::AnyKey, Input::Key, false, ""},
    {PromptId::ErrorWindow, "error-window", AnswerKind::Choice, Input::Key, true,
     "Press Enter to Return, ESC to Abort"},
    {PromptId::MessageBox, "message-box", AnswerKind::AnyKey, Input::Key, true,
     "Press RETURN to continue"},
    {PromptId::QuitQuestion, "quit", AnswerKind::YesNo, Input::Line, true,
     "Do you want to Quit this Function?"},
    {PromptId::FlawList, "flaw-list", AnswerKind::YesNo, Input::Line, true,
     "Do you want to add this block to the flaw list?"},
    {PromptId::CompareError, "compare-error", AnswerKind::AnyKey, Input::Key, true,
     "Data Compare Error at Block"},
    {PromptId::TestEnd, "test-end", AnswerKind::AnyKey, Input::Key, true,
     "Press any Key to Continue"},
    {PromptId::TapePassEnd, "tape-pass-end", AnswerKind::AnyKey, Input::Line, true,
     "Press any key to continue . . ."},
    {PromptId::TapeQcEnd, "tape-qc-end", AnswerKind::AnyKey, Input::Key, true,
     "Test Complete - Press any key"},
    {PromptId::More, "more", AnswerKind::AnyKey, Input::Line, true, "(more)"},
    {PromptId::ScanCurve, "scan-curve", AnswerKind::AnyKey, Input::Key, true,
     "Press any Key for the Curve"},
    {PromptId::BlockSizeNotice, "block-size-notice", AnswerKind::AnyKey, Input::Key, true,
     "(Press any key to continue)"},
    {PromptId::BeginBlock, "begin-block", AnswerKind::Block, Input::Line, false,
     "Enter Beginning Block (0)"},
    {PromptId::EndBlock, "end-block", AnswerKind::Block, Input::Line, false, "Enter Ending Block"},
    {PromptId::Passes, "passes", AnswerKind::Passes, Input::Line, false,
     "Enter Number of Passes (1)"},
    {PromptId::Pattern, "pattern", AnswerKind::HexPattern, Input::Line, false,
     "Enter Data Pattern (A5)"},
    {PromptId::QcConfirm, "qc-confirm", AnswerKind::YesNo, Input::Key, false,
     "Enter Y to continue, any other key to return to Main Menu"},
    {PromptId::BeginTest, "begin-test", AnswerKind::YesNo, Input::Line, false,
     "Enter  Y to begin test, any other key to return"},
    {PromptId::Amount, "amount", AnswerKind::Choice, Input::Line, false,
     "Enter Amount of disk to test (1-4)"},
    {PromptId::TapeFormat, "tape-format", AnswerKind::Choice, Input::Line, false,
     "Enter Format to set tape to (1-4) or 5 to Return"},
    {PromptId::CommandChoice, "command-choice", AnswerKind::Choice, Input::Line, false,
     "Enter Choice"},
    {PromptId::CdbLength, "cdb-length", AnswerKind::Count, Input::Line, false,
     "Enter CDB Length in Bytes (decimal)"},
    {PromptId::DataDirection, "data-direction", AnswerKind::Choice, Input::Line, false,
     "Enter Data Direction ( 0 or 1 )"},
    {PromptId::DataLength, "data-length", AnswerKind::Count, Input::Line, false,
     "Enter Data Length (decimal)"},
    {PromptId::CdbByte, "cdb-byte", AnswerKind::HexPattern, Input::Line, false, "Enter CDB byte"},
    {PromptId::SendConfirm, "send-confirm", AnswerKind::YesNo, Input::Line, false,
     "Enter 'Y' to send the above"},
    {PromptId::StartBlock, "start-block", AnswerKind::Block, Input::Line, false,
     "Enter Starting Block"},
    {PromptId::BlockCount, "block-count", AnswerKind::Count, Input::Line, false,
     "Number of Blocks"},
    {PromptId::TapeBlocks, "tape-blocks", AnswerKind::Count, Input::Line, false,
     "Enter Number of Blocks to"},
    {PromptId::WriteConfirm, "write-confirm", AnswerKind::YesNo, Input::Line, false,
     "This test will DESTROY DATA on Target"},
    {PromptId::SetConfirm, "set-confirm", AnswerKind::YesNo, Input::Line, false,
     "Do you really want to SET the Buffer"},
    {PromptId::BufferPattern, "buffer-pattern", AnswerKind::HexPattern, Input::Line, false,
     "Enter data pattern (0xA5)"},
    {PromptId::FileName, "file-name", AnswerKind::FileName, Input::Line, false, "Enter file name"},
    {PromptId::GotoBuffer, "goto-buffer", AnswerKind::Count, Input::Line, false, "Buffer:"},
    {PromptId::GotoDrive, "goto-drive", AnswerKind::Count, Input::Line, false, "Drive :"},
    {PromptId::SelfTestKind, "self-test-kind", AnswerKind::Choice, Input::Line, false,
     "Enter Self-Test (1 Short, 2 Extended)"},
};
inline constexpr size_t PROMPT_COUNT = sizeof PROMPTS / sizeof PROMPTS[0];

// The menus a row is on: the slot numbers of the menu table. None: a row of no menu, run by
// the command line (and so the station) alone.
enum class Menu : uint8_t { DiskTests = 3, Command = 4, Buffer = 9, TapeTests = 10, None = 0xFF };

// What a row needs before it runs; the guards test them in this order.
enum class Need : uint8_t {
    None,
    Device,       // a device has been selected
    NotCdrom,     // the device is not a CD-ROM
    Destructive,  // the Destructive option is on
    Ready,        // TEST UNIT READY succeeds
};

struct Guard {
    Need need = Need::None;
    const char* text = nullptr;  // shown with error_msg when the need is not met
    int16_t style = 1;
};

inline constexpr Guard DEVICE{Need::Device, "Must select device first", 1};
inline constexpr Guard NOT_CDROM{Need::NotCdrom, "CD-ROM's CANNOT be written", 1};
inline constexpr Guard READY{Need::Ready, "Drive not Ready", 2};
// The Destructive option's refusal has three spellings, each where its row uses it.
constexpr Guard destructive(const char* text) {
    return {Need::Destructive, text, 1};
}
inline constexpr const char* MODE_CAPS = "Function Not Available in This Mode";
inline constexpr const char* MODE_SMALL = "Function Not Available in this mode";
inline constexpr const char* MODE_SHORT = "Not Available in this mode";

// What a row is, beyond its guards.
enum : uint8_t {
    WRITES = 1,      // it overwrites data on the device
    UNATTENDED = 2,  // it ends by itself once its prompts are answered: the station runs it
};

struct TestRow {
    TestId id;
    const char* name;  // stable, lower case: records, answers and the command line
    Menu menu;
    char hot;
    const char* text;  // the menu row
    int16_t help;      // the help topic
    Guard guards[3];
    uint8_t traits;
    PromptId prompts[7];  // in the order asked; None ends the list

    // The name the records use: the menu text without its number ("3. Verify": "Verify").
    constexpr const char* record_name() const {
        return text[0] && text[1] == '.' && text[2] == ' ' ? text + 3 : text;
    }
    constexpr bool writes() const { return traits & WRITES; }
    constexpr bool asks(PromptId p) const {
        for (PromptId q : prompts)
            if (q == p) return true;
        return false;
    }
};

inline constexpr TestRow TESTS[] = {
    // The disk Test menu.
    {TestId::RandomRead, "random-read", Menu::DiskTests, '1', "1. Random Read", 4, {}, 0, {}},
    {TestId::SequentialRead,
     "sequential-read",
     Menu::DiskTests,
     '2',
     "2. Sequential Read",
     5,
     {},
     UNATTENDED,
     {}},
    {TestId::Verify, "verify", Menu::DiskTests, '3', "3. Verify", 6, {}, UNATTENDED, {}},
    {TestId::RandomWriteRead,
     "random-write-read",
     Menu::DiskTests,
     '4',
     "4. Random Write/Read",
     7,
     {NOT_CDROM, destructive(MODE_CAPS)},
     WRITES,
     {}},
    {TestId::SequentialWriteRead,
     "sequential-write-read",
     Menu::DiskTests,
     '5',
     "5. Sequential Write/Read",
     8,
     {NOT_CDROM, destructive(MODE_CAPS)},
     WRITES | UNATTENDED,
     {PromptId::BeginBlock, PromptId::EndBlock, PromptId::Passes, PromptId::Pattern}},
    {TestId::QuickQc,
     "quick-qc",
     Menu::DiskTests,
     '6',
     "6. Quick QC Test",
     9,
     {NOT_CDROM, destructive(MODE_CAPS), READY},
     WRITES | UNATTENDED,
     {PromptId::QcConfirm}},
    {TestId::ConfirmDrive,
     "confirm-drive",
     Menu::DiskTests,
     '7',
     "7. Confirm Drive",
     15,
     {},
     0,
     {}},
    {TestId::ButterflySeek,
     "butterfly-seek",
     Menu::DiskTests,
     '8',
     "8. Butterfly Seek",
     25,
     {},
     UNATTENDED,
     {PromptId::BeginBlock, PromptId::EndBlock, PromptId::Passes}},
    {TestId::SeekPerformance,
     "seek-performance",
     Menu::DiskTests,
     '9',
     "9. Seek Performance",
     26,
     {},
     0,
     {}},
    {TestId::TransferPerformance,
     "transfer-performance",
     Menu::DiskTests,
     'a',
     "A. Transfer Performance",
     27,
     {},
     0,
     {}},
    {TestId::DiskConfidence,
     "disk-confidence",
     Menu::DiskTests,
     'b',
     "B. Disk Confidence Test",
     28,
     {NOT_CDROM, destructive(MODE_CAPS)},
     WRITES | UNATTENDED,
     {PromptId::BeginTest, PromptId::Passes, PromptId::Amount}},
    {TestId::SurfaceScan,
     "surface-scan",
     Menu::DiskTests,
     'c',
     "C. Surface Scan",
     31,
     {},
     UNATTENDED,
     {PromptId::BeginBlock, PromptId::EndBlock}},
    // The tape Test menu.
    {TestId::TapeRead,
     "tape-read",
     Menu::TapeTests,
     '1',
     "1. Sequential Read",
     12,
     {},
     UNATTENDED,
     {}},
    {TestId::TapeWrite,
     "tape-write",
     Menu::TapeTests,
     '2',
     "2. Sequential Write",
     13,
     {destructive(MODE_SHORT)},
     WRITES | UNATTENDED,
     {}},
    {TestId::TapeQuickQc,
     "tape-quick-qc",
     Menu::TapeTests,
     '3',
     "3. Quick QC Test",
     14,
     {destructive(MODE_CAPS), READY},
     WRITES | UNATTENDED,
     {PromptId::QcConfirm}},
    {TestId::TapeConfirmDrive,
     "tape-confirm-drive",
     Menu::TapeTests,
     '4',
     "4. Confirm Drive",
     15,
     {},
     0,
     {}},
    {TestId::CertifyTape,
     "certify-tape",
     Menu::TapeTests,
     '5',
     "5. Certify Tape",
     29,
     {destructive(MODE_SMALL)},
     WRITES | UNATTENDED,
     {}},
    {TestId::ResetExabyte,
     "reset-exabyte",
     Menu::TapeTests,
     '6',
     "6. Reset Exabyte Tapes",
     30,
     {destructive(MODE_SMALL)},
     WRITES,
     {PromptId::TapeFormat}},
    {TestId::TapeConfidence,
     "tape-confidence",
     Menu::TapeTests,
     '7',
     "7. Tape Confidence Test",
     28,
     {destructive(MODE_CAPS)},
     WRITES | UNATTENDED,
     {PromptId::BeginTest, PromptId::Passes}},
    // The Command menu (the disk's and the tape's are the same rows).
    {TestId::UserCommand,
     "user-command",
     Menu::Command,
     '1',
     "1. User Defined Command",
     10,
     {},
     0,
     {PromptId::CommandChoice, PromptId::CdbLength, PromptId::DataDirection, PromptId::DataLength,
      PromptId::CdbByte, PromptId::SendConfirm}},
    {TestId::ViewSense,
     "view-sense",
     Menu::Command,
     '2',
     "2. View Request Sense Data",
     10,
     {},
     0,
     {}},
    // The Buffer menu.
    {TestId::ReadDevice,
     "read-device",
     Menu::Buffer,
     'r',
     "Read from Device",
     18,
     {DEVICE},
     0,
     {PromptId::StartBlock, PromptId::BlockCount, PromptId::TapeBlocks}},
    {TestId::SetBuffer,
     "set-buffer",
     Menu::Buffer,
     'z',
     "Set Buffer Value",
     19,
     {},
     0,
     {PromptId::SetConfirm, PromptId::BufferPattern}},
    {TestId::EditBuffer,
     "edit-buffer",
     Menu::Buffer,
     'e',
     "Edit Buffer",
     20,
     {},
     0,
     {PromptId::GotoBuffer, PromptId::GotoDrive}},
    {TestId::SaveBuffer,
     "save-buffer",
     Menu::Buffer,
     's',
     "Save to file",
     21,
     {},
     0,
     {PromptId::FileName}},
    {TestId::LoadBuffer,
     "load-buffer",
     Menu::Buffer,
     'l',
     "Load from file",
     22,
     {},
     0,
     {PromptId::FileName}},
    {TestId::WriteDevice,
     "write-device",
     Menu::Buffer,
     'w',
     "Write to Device",
     23,
     {DEVICE},
     WRITES,
     {PromptId::WriteConfirm, PromptId::StartBlock, PromptId::BlockCount, PromptId::TapeBlocks}},
    // On no menu. A drive's health as it reports it: error counters, temperature, start-stop
    // cycles, self-test results, the grown defect list's length, or SMART behind SAT.
    {TestId::Health, "health", Menu::None, 0, "Drive Health", 10, {DEVICE}, UNATTENDED, {}},
    // The drive's own short or extended self-test, followed to its end.
    {TestId::SelfTest,
     "self-test",
     Menu::None,
     0,
     "Drive Self-Test",
     10,
     {DEVICE},
     UNATTENDED,
     {PromptId::SelfTestKind}},
};
inline constexpr size_t TEST_COUNT = sizeof TESTS / sizeof TESTS[0];

constexpr const TestRow& test_row(TestId id) {
    return TESTS[size_t(id)];
}
constexpr const PromptRow& prompt_row(PromptId id) {
    return PROMPTS[size_t(id)];
}

namespace catalog_detail {
constexpr bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool ordered() {
    for (size_t i = 0; i < TEST_COUNT; ++i)
        if (size_t(TESTS[i].id) != i) return false;
    for (size_t i = 0; i < PROMPT_COUNT; ++i)
        if (size_t(PROMPTS[i].id) != i) return false;
    return TEST_COUNT == size_t(TestId::None) && PROMPT_COUNT == size_t(PromptId::Count_);
}
constexpr bool names_unique() {
    for (size_t i = 0; i < TEST_COUNT; ++i)
        for (size_t j = i + 1; j < TEST_COUNT; ++j)
            if (same(TESTS[i].name, TESTS[j].name)) return false;
    for (size_t i = 0; i < PROMPT_COUNT; ++i)
        for (size_t j = i + 1; j < PROMPT_COUNT; ++j)
            if (same(PROMPTS[i].name, PROMPTS[j].name)) return false;
    return true;
}
// A row asks only the questions of rows, never a standing window.
constexpr bool rows_ask_questions() {
    for (const TestRow& t : TESTS)
        for (PromptId p : t.prompts)
            if (p != PromptId::None && prompt_row(p).standing) return false;
    return true;
}
}  // namespace catalog_detail

static_assert(catalog_detail::ordered(), "TESTS and PROMPTS are in the order of their ids");
static_assert(catalog_detail::names_unique(), "every stable name names one row");
static_assert(catalog_detail::rows_ask_questions());

// The row or prompt of a stable name; null when none has it.
constexpr const TestRow* test_named(const char* name) {
    for (const TestRow& t : TESTS)
        if (catalog_detail::same(t.name, name)) return &t;
    return nullptr;
}
constexpr const PromptRow* prompt_named(const char* name) {
    for (const PromptRow& p : PROMPTS)
        if (p.id != PromptId::None && catalog_detail::same(p.name, name)) return &p;
    return nullptr;
}
