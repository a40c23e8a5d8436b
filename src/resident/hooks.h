// The resident services: the keyboard hook that catches F1-F5, the timer hook that counts
// ticks and declares hung requests, and the idle hook that opens hot-key pages.
#pragma once
#include <cstdint>

constexpr uint32_t HANG_TICKS_DISK = 540;
constexpr uint32_t HANG_TICKS_TAPE = 5400;

int install_hooks();
void remove_hooks();
void keyboard_hook();
void timer_hook();
void idle_hook();
void service_hot_key();
