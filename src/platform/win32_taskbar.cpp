// The progress on the launcher's taskbar button, through the shell's ITaskbarList3.

#include "platform/platform.h"

#include "win32_text.h"

#include <objbase.h>
#include <shobjidl.h>

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace sorvan::platform {

namespace {

// The taskbar's list object of this (the UI) thread, made once; null when the shell has none.
ITaskbarList3* taskbarList()
{
    static thread_local ITaskbarList3* list = [] {
        static const CLSID taskbarListClass = {
            0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
        static const IID taskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
        (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ITaskbarList3* made = nullptr;
        if (FAILED(CoCreateInstance(taskbarListClass, nullptr, CLSCTX_INPROC_SERVER, taskbarList3,
                                    reinterpret_cast<void**>(&made))) ||
            !made)
            return static_cast<ITaskbarList3*>(nullptr);
        if (FAILED(made->HrInit())) {
            made->Release();
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return made;
    }();
    return list;
}

} // namespace

void showTaskbarProgress(void* window, std::optional<float> fraction)
{
    HWND hwnd = window ? glfwGetWin32Window(static_cast<GLFWwindow*>(window)) : nullptr;
    ITaskbarList3* list = hwnd ? taskbarList() : nullptr;
    if (!list)
        return;
    // The outcome is not looked at: before the button exists the calls fail, and the next
    // change of the bar, a fifteenth of a second later, tries again.
    if (!fraction) {
        (void)list->SetProgressState(hwnd, TBPF_NOPROGRESS);
        return;
    }
    constexpr ULONGLONG steps = 1000;
    const float f = *fraction < 0 ? 0.f : *fraction > 1 ? 1.f : *fraction;
    (void)list->SetProgressValue(hwnd, static_cast<ULONGLONG>(f * steps + 0.5f), steps);
}

} // namespace sorvan::platform
