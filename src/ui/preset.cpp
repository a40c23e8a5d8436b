// The preset answers and the hook that types them at a prompt's wait.
#include "ui/preset.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard.h"

namespace {

struct Preset {
    TestId test;  // None: any test
    PromptId prompt;
    std::vector<uint16_t> keys;
    bool taken = false;  // given once, and a later answer of the same key waits
};

std::vector<Preset> presets;
TestId current = TestId::None;
PromptId pending = PromptId::None;
PromptId waited = PromptId::None;  // the prompt of the last wait that named one
// The question last answered in this test and how often running: one that refuses its
// answer and asks again would take it again forever. Standing windows come between.
PromptId last_question = PromptId::None;
int asked_running = 0;
constexpr int MOST_RUNNING = 8;
constexpr size_t ANSWERS_FILE_LIMIT = 1 << 20;

// The type-ahead holds 15 keys: an answer and its Enter must fit at once.
constexpr size_t MOST_CHARS = 14;

bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

bool key_answer(const std::string& a, uint16_t& k) {
    if (a == "Enter")
        k = plat::KEY_ENTER;
    else if (a == "Esc")
        k = plat::KEY_ESC;
    else if (a == "Space")
        k = plat::KEY_SPACE;
    else if (a.size() == 1 && a[0] > 0x20 && a[0] < 0x7F)
        k = plat::key_for_char(uint8_t(a[0]));
    else
        return false;
    return true;
}

// The answer of this prompt for the running test, else for any test; null when none is left.
Preset* answer_for(PromptId p) {
    for (TestId scope : {current, TestId::None}) {
        Preset* found = nullptr;
        for (Preset& e : presets) {
            if (e.test != scope || e.prompt != p || e.taken) continue;
            if (found) {  // a later answer waits: this one is used up now
                found->taken = true;
                return found;
            }
            found = &e;
        }
        if (found) return found;
        if (scope == TestId::None) break;
    }
    return nullptr;
}

}  // namespace

bool preset_answer(const std::string& key, const std::string& answer, std::string& error) {
    Preset e{TestId::None, PromptId::None, {}};
    std::string prompt = key;
    if (size_t dot = key.find('.'); dot != std::string::npos) {
        std::string test = key.substr(0, dot);
        const TestRow* t = test_named(test.c_str());
        if (!t) return fail(error, "no test is named " + test);
        e.test = t->id;
        prompt = key.substr(dot + 1);
    }
    const PromptRow* p = prompt_named(prompt.c_str());
    if (!p) return fail(error, "no prompt is named " + prompt);
    e.prompt = p->id;
    if (e.test != TestId::None && !p->standing && !test_row(e.test).asks(p->id))
        return fail(error, std::string("the test ") + test_row(e.test).name + " asks no " + prompt);
    if (p->input == Input::Key) {
        uint16_t k;
        if (!key_answer(answer, k))
            return fail(error, prompt + " takes one key: a character, Enter, Esc or Space");
        e.keys.push_back(k);
    } else {
        if (answer.size() > MOST_CHARS)
            return fail(error,
                        prompt + " takes at most " + std::to_string(MOST_CHARS) + " characters");
        for (char c : answer) {
            if (c < 0x20 || c > 0x7E) return fail(error, prompt + " takes printable characters");
            e.keys.push_back(plat::key_for_char(uint8_t(c)));
        }
        e.keys.push_back(plat::KEY_ENTER);
    }
    presets.push_back(e);
    return true;
}

bool preset_load(const std::string& path, std::string& error) {
    // A regular file only, never waited on (a FIFO with no writer would hold start-up).
    std::string text, why;
    if (!plat::read_setting_file(path, ANSWERS_FILE_LIMIT, text, why))
        return fail(error, path + ": " + why);
    std::istringstream f(text);
    int n = 0;
    for (std::string line; std::getline(f, line);) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#') continue;
        size_t end = line.find_first_of(" \t", at);
        std::string key = line.substr(at, end == std::string::npos ? end : end - at);
        std::string answer;
        if (end != std::string::npos) {
            size_t from = line.find_first_not_of(" \t", end);
            if (from != std::string::npos) answer = line.substr(from);
            while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t'))
                answer.pop_back();
        }
        std::string why;
        if (!preset_answer(key, answer, why))
            return fail(error, path + ":" + std::to_string(n) + ": " + why);
    }
    return true;
}

bool preset_open() {
    const char* path = std::getenv("QV_ANSWERS");
    if (!path || !*path) return true;
    std::string error;
    if (preset_load(path, error)) return true;
    std::fprintf(stderr, "QV_ANSWERS: %s\n", error.c_str());
    return false;
}

void preset_clear() {
    presets.clear();
    preset_test(TestId::None);
    pending = PromptId::None;
}

void preset_test(TestId id) {
    current = id;
    last_question = PromptId::None;
    asked_running = 0;
}

void prompt_begin(PromptId id) {
    pending = id;
}

void prompt_default(PromptId id) {
    if (pending == PromptId::None) pending = id;
}

void prompt_wait() {
    PromptId p = pending;
    pending = PromptId::None;
    waited = p;
    if (p == PromptId::None || presets.empty()) return;
    if (!prompt_row(p).standing) {
        asked_running = p == last_question ? asked_running + 1 : 1;
        last_question = p;
        if (asked_running > MOST_RUNNING) return;  // refused each time: the keyboard's now
    }
    if (const Preset* e = answer_for(p))
        for (uint16_t k : e->keys) plat::key_interrupt(k);
}

PromptId prompt_waited() {
    return waited;
}

int prompt_getch(PromptId id) {
    prompt_begin(id);
    prompt_wait();
    return plat::con_getch();
}
