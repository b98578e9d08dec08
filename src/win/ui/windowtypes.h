#pragma once

#include <cstdint>
#include <functional>

namespace win {
namespace ui {

// A system window as the platform knows it (a GtkWidget on Linux). Opaque to
// portable code.
using WindowHandle = void*;

// Message parameters are pointer-sized so that a window object or a task can
// travel in the second one, as in the Windows message model.
using MessageParam = uintptr_t;
using MessageData = intptr_t;
using MessageResult = intptr_t;

// Message ids the library and its users share, numbered as Windows numbers them
// so that a Windows backend keeps the same handler keys.
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

// WM_COMMAND's first parameter: control id in the low word, notification in the high word.
constexpr uint32_t BN_CLICKED = 0;
inline MessageParam makeCommandParam(int controlId, uint32_t notification) {
    return (static_cast<MessageParam>(notification & 0xFFFF) << 16) | (static_cast<uint32_t>(controlId) & 0xFFFF);
}
inline int commandControlId(MessageParam param) { return static_cast<int>(param & 0xFFFF); }
inline uint32_t commandNotification(MessageParam param) { return static_cast<uint32_t>((param >> 16) & 0xFFFF); }

// Message-box icon flags.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;

// Save-dialog option flag: ask before replacing an existing file.
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;

} // namespace ui
} // namespace win
