// How much of a freshly mapped view of the viewer's block the library may touch. The block is
// made by another process, in any way it likes: a section whose pages are only reserved
// (SEC_RESERVE) maps whole, and touching a reserved page faults; an image section maps with
// read-only pages. Mapping a view for writing promises neither, so the library asks the system
// about the view's pages before it reads any of them.
#pragma once

#include <cstddef>

namespace core_log {

// The bytes from view onwards, within the view's own allocation, whose pages are committed and
// readable and writable through this view itself, with no guard page among them: a whole number
// of pages, 0 when the first is none of that. Pages whose writes would go to a private copy
// (copy-on-write) do not count, since nothing written there reaches the viewer.
std::size_t writable_run(const void* view);

}  // namespace core_log
