// Terminal output and line input for the tray's prompt.
#pragma once

#include <string>

namespace tray {

// Writes wide text to the terminal, or as UTF-8 when standard output is not a console.
void Print(const std::wstring& text);

// What the person types, read on a thread of its own so that a prompt can give up. From a
// console each key is a line of its own, read with the console's echo and line editing off:
// the prompt alone writes to the screen, so the question, the time left and the answer stay
// whole on any terminal. From a pipe or a file, the lines as they come.
void StartReadingInput();
// True once StartReadingInput found a console.
bool InputIsConsole();
void DiscardPendingInput();
// False when no line came within timeoutMs, or input has ended.
bool WaitForLine(unsigned timeoutMs, std::string* line);

}  // namespace tray
