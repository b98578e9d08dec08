#include "win/ui/application.h"

#include "win/ui/messagewindow.h"

#include <gtk/gtk.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace win {
namespace ui {

namespace {

gboolean runQueued(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void freeQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

constexpr const char* kGlVariable = "GDK_GL";
// Written once before other threads look, read by launcher threads after.
std::atomic<bool> glSetByUs{false};

} // namespace

void Application::prepareEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Our windows need no OpenGL. Left alone, GDK probes GLX as it opens
        // the display, and with a software renderer that maps Mesa's LLVM:
        // over 40 MB resident for nothing. GDK reads the choice when the first
        // window opens; by then other threads run and read the environment, so
        // it is set now and stays. The launcher keeps it from the applications
        // it starts.
        if (g_getenv(kGlVariable) == nullptr) {
            g_setenv(kGlVariable, "disable", TRUE);
            glSetByUs = true;
        }
    });
}

std::vector<std::string> Application::privateEnvironment() {
    if (glSetByUs)
        return {kGlVariable};
    return {};
}

bool Application::initPlatform() {
    if (syscall(SYS_gettid) != getpid())
        LOG4CPLUS_WARN(m_logger, "The user-interface thread is not the main thread");
    // Owning the default context makes this thread the one that runs every
    // queued task, whichever thread queued it.
    if (!g_main_context_acquire(g_main_context_default()))
        LOG4CPLUS_ERROR(m_logger, "The main context belongs to another thread");
    // The rest of the process relies on the locale it set itself.
    gtk_disable_setlocale();
    prepareEnvironment();
    return true;
}

bool Application::openPlatformDisplay() { return gtk_init_check(nullptr, nullptr); }

bool Application::isUiThread() const { return g_main_context_is_owner(g_main_context_default()); }

bool Application::queue(std::function<void()> fn) {
    // Always through an idle source, even on the loop's own thread, so that
    // tasks keep their posting order (g_main_context_invoke would run inline there).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runQueued, new std::function<void()>(std::move(fn)), freeQueued);
    guint id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id != 0;
}

bool Application::requestCreate(BaseWindow* window) {
    if (isUiThread())
        return m_messageWindow->send(kCreateWindowMessage, 0, reinterpret_cast<MessageData>(window)) != 0;

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    MessageWindow* messageWindow = m_messageWindow;
    bool queued = queue([messageWindow, window, done] {
        done->set_value(messageWindow->send(kCreateWindowMessage, 0, reinterpret_cast<MessageData>(window)) != 0);
    });
    if (!queued) {
        LOG4CPLUS_ERROR(m_logger, "Failed to queue a window creation");
        return false;
    }
    return result.get();
}

bool Application::requestTask(Task* task) {
    MessageWindow* messageWindow = m_messageWindow;
    log4cplus::Logger logger = m_logger;
    return queue([messageWindow, task, logger] {
        // A failing task must not take the loop down.
        try {
            messageWindow->send(kRunTaskMessage, 0, reinterpret_cast<MessageData>(task));
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR_FMT(logger, "Posted task failed: %s", e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(logger, "Posted task failed");
        }
    });
}

void Application::runLoop() {
    GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    m_loop = loop;
    g_main_loop_run(loop);
    m_loop = nullptr;
    g_main_loop_unref(loop);
}

void Application::quitLoop() {
    if (m_loop)
        g_main_loop_quit(static_cast<GMainLoop*>(m_loop));
}

} // namespace ui
} // namespace win
