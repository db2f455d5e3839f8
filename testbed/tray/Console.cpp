/*
 * Writes text out under one lock and takes input in through a queue. StartReadingInput detaches
 * one reading thread, which feeds Add with either single console keys or whole lines from a pipe
 * or file, and calls End when its source runs dry. WaitForLine takes entries from the front of
 * that queue, and DiscardPendingInput empties it. InputIsConsole has a meaningful answer only
 * after StartReadingInput has run.
 */
#include "testbed/tray/Console.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace tray {

namespace {
std::mutex g_printLock;
bool g_console = false;  // set before the reading thread starts

struct Input {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<std::string> lines;
  bool ended = false;
};
Input& input() {
  static Input* instance = new Input;  // outlives the reading thread at exit
  return *instance;
}
}  // namespace

void Print(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(g_printLock);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    DWORD written = 0;
    ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 0, '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size,
                          nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

static void Add(const std::string& line) {
  std::lock_guard<std::mutex> guard(input().lock);
  input().lines.push_back(line);
  input().arrived.notify_all();
}

static void End() {
  std::lock_guard<std::mutex> guard(input().lock);
  input().ended = true;
  input().arrived.notify_all();
}

void StartReadingInput() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails on a pipe or a file, so this call also chooses which reader starts.
  if (::GetConsoleMode(in, &mode)) {
    g_console = true;
    // Keys as they are pressed, echoed by nobody: the prompt shows the answer itself.
    ::SetConsoleMode(in, (mode | ENABLE_PROCESSED_INPUT) &
                             ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT));
    std::thread([in] {
      INPUT_RECORD records[16];
      DWORD got = 0;
      while (::ReadConsoleInputW(in, records, 16, &got)) {
        for (DWORD i = 0; i < got; ++i) {
          const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
          // A key press and its release are separate events; without the bKeyDown test one
          // keystroke could be queued twice.
          if (records[i].EventType != KEY_EVENT || !key.bKeyDown) continue;
          const wchar_t c = key.uChar.UnicodeChar;
          // Enter (13), space (32) and keys with no character (0) fall outside the range, so
          // pressing Enter after "a" adds no second entry.
          if (c > 32 && c < 127) Add(std::string(1, static_cast<char>(c)));
        }
      }
      End();
    }).detach();
    return;
  }
  std::thread([] {
    char buffer[256];
    // fgets takes at most 255 characters a time, so a longer line arrives as several entries.
    while (std::fgets(buffer, sizeof buffer, stdin)) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      Add(line);
    }
    End();
  }).detach();
}

bool InputIsConsole() { return g_console; }

void DiscardPendingInput() {
  std::lock_guard<std::mutex> guard(input().lock);
  input().lines.clear();
}

bool WaitForLine(unsigned timeoutMs, std::string* line) {
  std::unique_lock<std::mutex> guard(input().lock);
  const bool got = input().arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [] {
    return !input().lines.empty() || input().ended;
  });
  // The wait also succeeds when input has ended, so the queue is checked again; lines queued
  // before the end are still handed out first.
  if (!got || input().lines.empty()) return false;
  *line = input().lines.front();
  input().lines.pop_front();
  return true;
}

}  // namespace tray
