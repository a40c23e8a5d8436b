// Yes/no questions and one-line prompts in the five-row box; answers land in msg_buf.
#pragma once

#include "catalog/tests.h"

// The question is the catalog's prompt id; its preset answer, if any, is typed.
int pop_yes_no(PromptId id, const char* question);
int prompt_text(const char* text);
int prompt_file_name(const char* text);
