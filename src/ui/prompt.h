// Yes/no questions and one-line prompts in the five-row box; answers land in msg_buf.
#pragma once

int pop_yes_no(const char* question);
int prompt_text(const char* text);
int prompt_file_name(const char* text);
