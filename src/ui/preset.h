// Preset answers: a prompt of the catalog, named by its id, takes an answer given before the
// run as if it were typed. QV_ANSWERS fills the table at start-up; anything else that knows
// the answers (a command line) fills the same table with preset_answer.
#pragma once
#include <string>

#include "catalog/tests.h"

// One answer. key: a prompt's stable name ("passes"), for whichever test asks it, or
// "TEST.PROMPT" ("sequential-write-read.passes"), for that test alone, which it takes first.
// answer: on a line prompt the characters typed before Enter ("" is Enter alone, the
// prompt's default), at most 14; on a key prompt one key: a character, Enter, Esc or Space.
// A key given several answers takes them in turn, one each time it is asked, and keeps the
// last. A question asked again and again in one test (its answer refused each time) gets it
// eight times running, then waits for the keyboard. False, with the reason in error, for a name the
// catalog has not or an answer the prompt cannot take.
bool preset_answer(const std::string& key, const std::string& answer, std::string& error);
// A file of "KEY ANSWER" lines (blank lines and '#' comments are skipped); false with
// "FILE:LINE: reason" in error.
bool preset_load(const std::string& path, std::string& error);
// At start-up: the file QV_ANSWERS names, if set. False, the reason on standard error, when
// it cannot be used.
bool preset_open();
// Forgets every answer (tests).
void preset_clear();

// The test that runs from now on: its own answers come before the common ones.
void preset_test(TestId id);

// The next wait for a key is this prompt's. The ui's waits (read_key, the line input, the
// message boxes) type its preset answer into the type-ahead first, so the screen shows what
// typing would; a prompt without one waits for the keyboard as ever.
void prompt_begin(PromptId id);
// The same for a window that names its prompt only when its caller did not.
void prompt_default(PromptId id);
// At a wait: the pending prompt's answer typed, and the prompt forgotten.
void prompt_wait();
// The prompt of the wait in progress (or the last one): None when it named none.
PromptId prompt_waited();
// The console's key read (plat::con_getch) at a prompt.
int prompt_getch(PromptId id);
