#pragma once
// What a window manager sends when the person presses a window's close button.
namespace framework_test {
bool press_close_button(unsigned long x_window);
}
