#include "window/attention.hpp"

#include <cstdint>
#include <cstdlib>

#include "server/upload/session_upload_ids.hpp"
#include "window/desktop_identity.hpp"
#include "window/tk_calls.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace bridge {

void ask_attention_of_system(TkCalls& tk, bool wanted) {
#if defined(_WIN32)
  // `wm frame` names the window that has the taskbar button, as a hexadecimal handle.
  const std::string frame = tk.try_call({"wm", "frame", "."});
  const auto handle = std::strtoull(frame.c_str(), nullptr, 16);
  if (handle == 0) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
  // Until the window comes to the foreground; cleared at once when it got the focus.
  flash.dwFlags = wanted ? (FLASHW_TRAY | FLASHW_TIMERNOFG) : FLASHW_STOP;
  FlashWindowEx(&flash);
#elif defined(__APPLE__)
  (void)tk;
  // The Dock ends the request itself when the application becomes active.
  if (!wanted) return;
  using SharedApplication = id (*)(Class, SEL);
  using RequestAttention = long (*)(id, SEL, unsigned long);
  const Class application = objc_getClass("NSApplication");
  if (!application) return;
  const id app = reinterpret_cast<SharedApplication>(objc_msgSend)(application, sel_registerName("sharedApplication"));
  constexpr unsigned long informational_request = 10;  // NSInformationalRequest: one bounce
  if (app)
    reinterpret_cast<RequestAttention>(objc_msgSend)(app, sel_registerName("requestUserAttention:"),
                                                     informational_request);
#else
  // Tk 8.6 has no command for the urgency hint: it is set on the wrapper through Xlib.
  const X11Wrapper found = x11_wrapper_window(tk);
  if (!found.window) return;
  Display* display = static_cast<Display*>(found.display);
  const Window wrapper = found.window;
  XWMHints* hints = XGetWMHints(display, wrapper);
  XWMHints fresh{};
  XWMHints* use = hints ? hints : &fresh;
  if (wanted)
    use->flags |= XUrgencyHint;
  else
    use->flags &= ~XUrgencyHint;
  XSetWMHints(display, wrapper, use);
  if (hints) XFree(hints);
  XFlush(display);
#endif
}

std::vector<std::string> newly_finished(const std::vector<UploadRecord>& records, const SessionUploadIds& this_run,
                                        std::set<std::string>& told) {
  std::vector<std::string> ended;
  for (const auto& record : records) {
    if (!record.is_finished()) continue;
    const std::string id = record.id().shown_or("");
    if (id.empty() || told.contains(id) || !this_run.contains(id)) continue;
    told.insert(id);
    ended.push_back(id);
  }
  return ended;
}

Attention::Attention(TkCalls& tk, const std::string& toplevel, AttentionCall call)
    : tk_(tk), toplevel_(toplevel), call_(std::move(call)) {
  // A binding of its own beside any other on the toplevel's <FocusIn>.
  tk_.call({"bind", toplevel_, "<FocusIn>", "+" + tk_.command([this] { focused(); })});
}

void Attention::upload_ended() {
  const bool in_front = tk_.try_call({"wm", "state", toplevel_}) == "normal" && !tk_.try_call({"focus"}).empty();
  if (in_front || asking_) return;
  asking_ = true;
  if (call_) call_(tk_, true);
}

void Attention::focused() {
  if (!asking_) return;
  asking_ = false;
  if (call_) call_(tk_, false);
}

}  // namespace bridge
