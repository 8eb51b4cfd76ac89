#include "app/run.hpp"

#include <glib.h>
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/core/page_recovery.hpp"
#include "host/core/page_start.hpp"
#include "host/linux/start_guard.hpp"
#include "host/linux/supervisor.hpp"
#include "host/core/task_runtime.hpp"
#include "host/gtk/application.hpp"
#include "host/gtk/native_message.hpp"
#include "host/gtk/print_view.hpp"
#include "host/gtk/ui_thread.hpp"
#include "app/context.hpp"
#include "app/services.hpp"
#include "app/embedded.hpp"
#include "update/installer.hpp"
#include "update/relaunch.hpp"

namespace app {
namespace {

constexpr const char* kRunError = "error while running Mervolant";
constexpr const char* kAlreadyOpen = "محطة الاستلام مفتوحة بالفعل على هذا الجهاز — استخدم النافذة المفتوحة.";
constexpr int kStartSocket = 3;  // where a process the supervisor started finds its start

// An exception that nobody caught ends the program with 101 and its text, never with an abort.
[[noreturn]] void on_terminate() {
  std::string what = "unknown error";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%s: %s\n", kRunError, what.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::span<const host::AssetEntry> assets;
  std::unique_ptr<AppContext> result;
  std::string failure;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread with an 8 MiB stack; the main thread waits for it.
std::unique_ptr<AppContext> build_context_on_thread(std::span<const host::AssetEntry> assets) {
  ContextJob job{assets, nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return nullptr;
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the application context could not be built: %s\n", job.failure.c_str());
    std::fprintf(stderr, "%s: the generated application context failed during its creation\n", kRunError);
  }
  return std::move(job.result);
}

// The window's process: the window, its page and the services, until the window closes.
int run_window(AppContext* ctx, const host::ProcessStart& start) {
  // The command table is filled once the application exists (the print engine renders its
  // window); no page call can arrive before its window runs.
  auto* commands = new host::CommandTable;  // lives as long as the process
  // Each command's tasks run in a lane of their own, a few at a time.
  auto* lanes = new host::TaskLanes;  // lives as long as the process
  host::AppBuilder builder;
  builder.invoke_handler([commands, lanes](host::PageCall& call, const host::CallContext& call_ctx) {
    host::TaskSpawner spawner = [lanes, lane = call.name](std::function<void()> task) { lanes->run(lane, std::move(task)); };
    return host::handle_invoke(*commands, call, call_ctx, spawner);
  });
  builder.started_by(start);

  host::Application* app = nullptr;
  try {
    app = builder.build(ctx->framework());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kRunError, e.what());
    return 101;
  }

  // Services live as long as the process.
  auto* services = new Services(make_services(*ctx));
  // The silent print renders the page through WebKit on the UI thread; everything asked of CUPS
  // is asked from the waiting command's own thread.
  services->print.silent.engine = host::make_webkit_print_engine(*app);
  services->print.silent.post_to_ui = [](std::function<void()> fn) { host::run_on_ui_thread(std::move(fn)); };
  // The scale's readers hand their events to the UI thread one delivery at a time.
  services->scale_post_to_ui = [](std::function<void()> fn) { host::run_on_ui_thread(std::move(fn)); };
  services->storage_unavailable = [app] { return app->storage_unavailable(); };
  services->page_started = [app] { app->page_started(); };
  *commands = build_command_table(*services, *ctx);
  services->relaunch->set_quit([app] { app->request_close(); });
  services->relaunch->set_profile(app->data_dir());
  try {
    int code = app->run();
    // A verified update: once this process and its web processes are gone (and the supervisor
    // with them), the new version starts in their place on the same profile, on probation until
    // its page has started.
    if (auto handover = services->relaunch->requested()) {
      pid_t watcher = -1;
      std::string err = update::start_after_exit(*handover, services->relaunch->hold(),
                                                 app->data_dir() + "/instance.lock", update::child_processes(), {},
                                                 &watcher);
      if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
      if (watcher > 0) start.link.keep(watcher);  // it outlives this process and the supervisor
    }
    return code;
  } catch (const host::WindowSetupError& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    return 101;
  }
}

// Whether the kernel started another program in this one's place: a start through the dynamic
// loader (`ld-linux… build/mervolant`) runs the loader, which then loads this program. The file
// the kernel runs is then one without a program interpreter, which this program has.
bool started_through_the_loader() {
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr eh{};
  bool interpreter = true;  // unknown: taken as this program
  if (::pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr)) {
    interpreter = false;
    for (int i = 0; i < eh.e_phnum && !interpreter; ++i) {
      Elf64_Phdr ph{};
      if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph)) != static_cast<ssize_t>(sizeof ph)) {
        interpreter = true;
        break;
      }
      interpreter = ph.p_type == PT_INTERP;
    }
  }
  ::close(fd);
  return !interpreter;
}

// A message of the supervisor's, shown from a process of its own. Only the terminal's own texts
// are shown: a start record that another process made up shows nothing.
int show_message(const std::string& text, bool error) {
  const char* own[] = {kAlreadyOpen, host::kGaveUpText, host::kDiskFullText, host::kDataFolderText};
  if (std::find(std::begin(own), std::end(own), text) == std::end(own)) {
    std::fprintf(stderr, "%s: a start record asked to show a text that is not the terminal's; nothing shown\n", kRunError);
    return 101;
  }
  if (host::show_message_alone(text, error ? host::MessageKind::Error : host::MessageKind::Info)) return 0;
  std::fprintf(stderr, "%s: cannot open the display\n", kRunError);
  return 101;
}

// Whether this program is a new version that an install started and that has not yet shown its page.
bool on_probation(const std::string& profile) {
  auto handover = update::read_handover(profile);
  std::string err;
  return handover && handover->staged == update::running_executable(err);
}

// A window process that the supervisor started from the program file.
int run_window_process(const host::ProcessStart& start) {
  std::unique_ptr<AppContext> context = build_context_on_thread(embedded::page_assets());
  if (!context) return 101;
  return run_window(context.release(), start);  // owned by the running terminal from here on
}

}  // namespace

int run() {
  std::set_terminate(on_terminate);
  // Before anything else runs or is started: no core file, none of the launcher's descriptors
  // (descriptor 3 stays until it is known whether it is the supervisor's socket), no inspector.
  host::forbid_core_files();
  host::close_inherited_descriptors(kStartSocket);
  if (!host::driven_build()) {
    std::string names;
    for (const std::string& name : host::clear_inspector_variables()) names += (names.empty() ? "" : ", ") + name;
    if (!names.empty())
      std::fprintf(stderr, "mervolant: %s ignored: this build opens its page to no inspector\n", names.c_str());
  }

  // A process that the supervisor started (host/linux/supervisor.hpp) is handed what it is to be.
  auto start = host::start_from_supervisor();
  if (!start) host::close_inherited_descriptors();
  if (start && start->kind == host::ProcessStart::Kind::Message) return show_message(start->text, start->error);
  if (start && start->kind == host::ProcessStart::Kind::Window) return run_window_process(*start);

  // Otherwise this is the terminal's start, which does no more than it must before the supervisor
  // takes over: it reads the profile's name from the embedded configuration and becomes the
  // supervisor. The program's context is built once, in the window's process (a program that
  // cannot build it ends there with 101, before any window). The processes are started again
  // from the program file the kernel started, which must be this program.
  if (started_through_the_loader()) {
    std::fprintf(stderr, "%s: started through the dynamic loader, which the terminal cannot start again; start the program file itself (%s)\n",
                 kRunError, program_invocation_name);
    return 101;
  }
  std::string profile = std::string(g_get_user_data_dir()) + "/" + configured_identifier();
  // The supervisor holds the profile and starts the window's process; it never opens the
  // display. It is the small program this one carries, in place of this process.
  if (auto image = embedded::file("supervisor")) {
    std::string why = host::start_supervisor_program(*image, profile, kAlreadyOpen);
    std::fprintf(stderr, "%s; the terminal's own process supervises\n", why.c_str());
  }
  host::SupervisorSetup setup;
  setup.profile = profile;
  setup.on_probation = [profile] { return on_probation(profile); };
  setup.start_failed = [](const std::string& why) { std::fprintf(stderr, "%s: %s\n", kRunError, why.c_str()); };
  setup.already_open_text = kAlreadyOpen;
  return host::supervise(setup);
}

}  // namespace app
