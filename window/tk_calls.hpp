#pragma once
// A thin layer over the Tcl/Tk C API. Every Tk call is an argument vector (one Tcl
// object per word), never script text built from data, so a model named
// "[exec rm -rf ~]" is shown, not run.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tcl.h>
#include <tk.h>

namespace bridge {

struct TkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TkCalls {
 public:
  // Creates the interpreter and loads Tk; throws TkError when there is no display.
  // A non-empty `window_class` names the main window's class (and its resource name).
  // Tk's `send` is removed, which also takes the interpreter off the display's list
  // of applications: no other program on the display can run Tcl in this one.
  explicit TkCalls(const std::string& window_class = "");
  ~TkCalls();
  TkCalls(const TkCalls&) = delete;
  TkCalls& operator=(const TkCalls&) = delete;

  Tcl_Interp* interp() const { return interp_; }

  // Runs one command; returns its result, throws TkError on failure.
  std::string call(const std::vector<std::string>& words);
  // The same for widgets that may already be gone: failures give an empty result, and
  // any failure other than a gone widget is reported (see on_callback_error).
  std::string try_call(const std::vector<std::string>& words);

  // A properly quoted Tcl list, for option values that are lists (fonts, commands).
  static std::string list(const std::vector<std::string>& words);
  // The elements of a Tcl list text.
  static std::vector<std::string> split_list(const std::string& text);

  // A fresh widget path below `parent`, for widgets built once: Tk keeps every
  // distinct path name for good, so widgets built again and again take named paths.
  std::string child_of(const std::string& parent);
  // The path of the child `name` of `parent`, for widgets that others look up.
  static std::string named_child(const std::string& parent, const std::string& name);

  // Registers `callback` as a Tcl command and returns its name. The command carries
  // no data of its own, so it is safe in -command options and bind scripts.
  std::string command(std::function<void()> callback);
  // The same for a command that takes arguments (such as a bind's %D).
  std::string command_with_args(std::function<void(const std::vector<std::string>&)> callback);

  // A size in pixels of a 96 dpi screen, in this display's pixels: fixed sizes grow
  // with Tk's scaling as the fonts do (1.0 at 96 dpi, 2.0 at 192 dpi, in quarters).
  int px(int pixels) const;
  std::string px_text(int pixels) const { return std::to_string(px(pixels)); }
  // The same for a padding pair such as {left right}.
  std::string px_pair(int first, int second) const;

  // A named font with these `font create` options, made on first use and kept for the
  // interpreter's life. A font given by its description is looked up again whenever
  // the last widget that used it went, as cards that are built again would make it.
  std::string font(const std::vector<std::string>& options);

  // The family of Tk's TkDefaultFont as Tk reports it (`font actual`).
  const std::string& default_font_family() const { return default_font_family_; }

  // Runs `task` once after `ms` milliseconds on this thread.
  void after(int ms, std::function<void()> task);

  // Runs `task` on this interpreter's thread; callable from any thread.
  void post_from_any_thread(std::function<void()> task);

  // Handles pending events without waiting (tests and start-up).
  void process_pending_events();

  // Where failures inside callbacks, timers and posted tasks are reported. Tk's error
  // for a widget or command that is already gone is not reported.
  void on_callback_error(std::function<void(const std::string& message)> report);
  // True for Tk's error about a widget or command that no longer exists.
  static bool is_gone_error(const std::string& message);

 private:
  // `task` made safe to run from Tcl: it does nothing once this object is gone, and
  // its failures go to the error report.
  std::function<void()> guarded(std::function<void()> task) const;

  Tcl_Interp* interp_ = nullptr;
  // Held for the interpreter's life. Every label is made with TkDefaultFont before its
  // own font is set, and a font no widget holds any more is made again from scratch
  // the next time (fontconfig sorting every font on the system), once per label.
  Tk_Font default_font_ = nullptr;
  Tcl_ThreadId owner_thread_;
  double pixel_scale_ = 1.0;
  std::string default_font_family_;
  int next_widget_ = 0;
  int next_command_ = 0;
  std::map<std::string, std::unique_ptr<std::function<void(const std::vector<std::string>&)>>> commands_;
  std::map<std::vector<std::string>, std::string> fonts_;  // options -> name
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<std::function<void(const std::string&)>> report_error_ =
      std::make_shared<std::function<void(const std::string&)>>();
};

}  // namespace bridge
