#include "window/tk_calls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <tk.h>

#include "server/platform/program_files.hpp"

namespace bridge {
namespace {

struct PostedTask {
  Tcl_Event header;  // must come first: Tcl frees the event with ckfree
  std::function<void()>* task;
};

int run_posted_task(Tcl_Event* event, int flags) {
  if (!(flags & TCL_TIMER_EVENTS)) return 0;  // behaves like a 0 ms timer
  auto* posted = reinterpret_cast<PostedTask*>(event);
  std::unique_ptr<std::function<void()>> task(posted->task);
  try {
    (*task)();
  } catch (const std::exception&) {
    // Tasks are guarded and report their failures; nothing may unwind into Tcl's C code.
  }
  return 1;
}

void run_timer(ClientData data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  try {
    (*task)();
  } catch (const std::exception&) {
    // As for posted tasks.
  }
}

int run_command(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> args;
  for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
  try {
    (*static_cast<std::function<void(const std::vector<std::string>&)>*>(data))(args);
  } catch (const std::exception&) {
    // As for posted tasks.
  }
  return TCL_OK;
}

void release_font_at_destroy(ClientData data, XEvent* event) {
  auto* font = static_cast<Tk_Font*>(data);
  if (event->type != DestroyNotify || !*font) return;
  Tk_FreeFont(*font);
  *font = nullptr;
}

}  // namespace

TkCalls::TkCalls(const std::string& window_class) : owner_thread_(Tcl_GetCurrentThread()) {
  // Tcl finds its scripts beside the program it is told of (an application bundle
  // brings its own); Windows asks the system itself and ignores the name.
#if defined(_WIN32)
  Tcl_FindExecutable(nullptr);
#else
  const std::string binary = program_binary().string();
  Tcl_FindExecutable(binary.empty() ? nullptr : binary.c_str());
#endif
  interp_ = Tcl_CreateInterp();
  // Tk takes the main window's name, and from it the class, from -name in argv.
  if (!window_class.empty()) {
    Tcl_SetVar(interp_, "argv", list({"-name", window_class}).c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp_, "argc", "2", TCL_GLOBAL_ONLY);
  }
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    const std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkError(message);
  }
  // Tk makes the class from the name with only its first letter upper case.
  if (!window_class.empty()) Tk_SetClass(Tk_MainWindow(interp_), Tk_GetUid(window_class.c_str()));
  // Removing `send` also unregisters the application from the display.
  try_call({"rename", "send", ""});
  // Tk's scaling is pixels per point: 96 dpi gives 96 / 72. Taken in steps of a
  // quarter, as desktops scale, so that a 100 dpi screen draws as 96 dpi does.
  const double scaling = std::atof(call({"tk", "scaling"}).c_str());
  if (scaling > 0) pixel_scale_ = std::max(0.5, std::round(scaling * 72.0 / 96.0 * 4.0) / 4.0);
  default_font_family_ = call({"font", "actual", "TkDefaultFont", "-family"});
  Tcl_Obj* name = Tcl_NewStringObj("TkDefaultFont", -1);
  Tcl_IncrRefCount(name);
  default_font_ = Tk_AllocFontFromObj(interp_, Tk_MainWindow(interp_), name);
  Tcl_DecrRefCount(name);
  // Given back as the main window goes, before Tk frees its fonts.
  Tk_CreateEventHandler(Tk_MainWindow(interp_), StructureNotifyMask, &release_font_at_destroy, &default_font_);
}

int TkCalls::px(int pixels) const { return static_cast<int>(std::lround(pixels * pixel_scale_)); }

std::string TkCalls::px_pair(int first, int second) const { return list({px_text(first), px_text(second)}); }

void TkCalls::on_callback_error(std::function<void(const std::string& message)> report) {
  *report_error_ = std::move(report);
}

bool TkCalls::is_gone_error(const std::string& message) {
  return message.starts_with("invalid command name") || message.starts_with("bad window path name");
}

std::function<void()> TkCalls::guarded(std::function<void()> task) const {
  return [alive = std::weak_ptr<int>(alive_), report = std::weak_ptr(report_error_), task = std::move(task)] {
    if (!alive.lock()) return;  // the interpreter is gone (tests make several)
    try {
      task();
    } catch (const std::exception& e) {
      if (TkCalls::is_gone_error(e.what())) return;
      if (const auto r = report.lock(); r && *r) (*r)(e.what());
    }
  };
}

TkCalls::~TkCalls() {
  if (!interp_) return;
  if (Tk_MainWindow(interp_)) try_call({"destroy", "."});
  Tcl_DeleteInterp(interp_);
}

std::string TkCalls::call(const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* obj = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(obj);
    objs.push_back(obj);
  }
  const int rc = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
  std::string result = Tcl_GetStringResult(interp_);
  if (rc != TCL_OK) throw TkError(result);
  return result;
}

std::string TkCalls::try_call(const std::vector<std::string>& words) {
  try {
    return call(words);
  } catch (const TkError& e) {
    if (!is_gone_error(e.what()) && *report_error_) (*report_error_)(e.what());
    return {};
  }
}

std::string TkCalls::list(const std::vector<std::string>& words) {
  Tcl_Obj* obj = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(obj);
  for (const auto& w : words)
    Tcl_ListObjAppendElement(nullptr, obj, Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
  std::string text = Tcl_GetString(obj);
  Tcl_DecrRefCount(obj);
  return text;
}

std::vector<std::string> TkCalls::split_list(const std::string& text) {
  Tcl_Obj* list = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj** items = nullptr;
  std::vector<std::string> out;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK)
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
  Tcl_DecrRefCount(list);
  return out;
}

std::string TkCalls::child_of(const std::string& parent) {
  return (parent == "." ? "" : parent) + ".w" + std::to_string(++next_widget_);
}

std::string TkCalls::named_child(const std::string& parent, const std::string& name) {
  return (parent == "." ? "" : parent) + "." + name;
}

std::string TkCalls::command(std::function<void()> callback) {
  return command_with_args([callback = std::move(callback)](const std::vector<std::string>&) { callback(); });
}

std::string TkCalls::command_with_args(std::function<void(const std::vector<std::string>&)> callback) {
  const std::string name = "::bridge_cb" + std::to_string(++next_command_);
  auto holder = std::make_unique<std::function<void(const std::vector<std::string>&)>>(
      [this, callback = std::move(callback)](const std::vector<std::string>& args) {
        guarded([&] { callback(args); })();
      });
  Tcl_CreateObjCommand(interp_, name.c_str(), &run_command, holder.get(), nullptr);
  commands_[name] = std::move(holder);
  return name;
}

std::string TkCalls::font(const std::vector<std::string>& options) {
  if (const auto it = fonts_.find(options); it != fonts_.end()) return it->second;
  std::vector<std::string> words{"font", "create", "bridge_font" + std::to_string(fonts_.size() + 1)};
  words.insert(words.end(), options.begin(), options.end());
  std::string name = call(words);
  fonts_.emplace(options, name);
  return name;
}

void TkCalls::after(int ms, std::function<void()> task) {
  // Timers outlive an interpreter (tests make several); theirs then do nothing.
  Tcl_CreateTimerHandler(ms, &run_timer, new std::function<void()>(guarded(std::move(task))));
}

void TkCalls::post_from_any_thread(std::function<void()> task) {
  auto* event = reinterpret_cast<PostedTask*>(ckalloc(sizeof(PostedTask)));
  event->header.proc = &run_posted_task;
  event->header.nextPtr = nullptr;
  // A task that outlives this interpreter (tests make several) does nothing.
  event->task = new std::function<void()>(guarded(std::move(task)));
  Tcl_ThreadQueueEvent(owner_thread_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(owner_thread_);
}

void TkCalls::process_pending_events() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {}
}

}  // namespace bridge
