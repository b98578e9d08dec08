/*
 * Desktop tests for the notification front end under GTK. They drive YulUiNotification and
 * ProgressDialog, mostly from worker threads, then pump the main loop until the expected windows
 * appear and inspect them through GTK widget queries. Windows are found by kCaption: the progress
 * dialog is the captioned window that is not a GtkMessageDialog, and alerts are message dialogs.
 * For balloons, a dbusmock notification daemon spawned on the session bus records each Notify call
 * so its texts can be read back. The window tests close or answer everything they open, so the
 * next test starts with no captioned windows.
 */
#include "desktop/progressdialog.h"
#include "desktop/win32notification.h"
#include "frontend/tests/logcapture.h"
#include "desktop/yuluinotification.h"
#include "win/ui/application.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/tests/desktoptestsupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace yul;
using desktoptest::pumpUntil;
using win::ui::Application;

namespace {

// Title of every product window and, in the balloon test, the expected app name and summary of
// each Notify call.
constexpr const char* kCaption = "Tandrel Document Editor";

class YulUiNotificationDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so without a display no test touches
        // GTK.
        ASSERT_TRUE(Application::instance().openDisplay()) << "needs a display (run through run-headless.sh)";
    }
};

// The one progress dialog window on screen, or null.
GtkWindow* progressWindow() {
    // The first captioned window that is not a message dialog; null once it is gone, which the
    // tests use to detect that the dialog closed.
    auto found = desktoptest::windowsTitled(kCaption);
    for (GtkWindow* w : found)
        if (!GTK_IS_MESSAGE_DIALOG(w))
            return w;
    return nullptr;
}

// Depth-first search that returns the first widget of the type, the widget itself included, so a
// test sees the first label or bar in child order.
GtkWidget* findChild(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    // The returned list is new and must be freed, but the widgets in it are not owned by it, hence
    // only g_list_free below.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    // The loop stops at the first match found in any subtree.
    for (GList* c = children; c && !found; c = c->next)
        found = findChild(GTK_WIDGET(c->data), type);
    g_list_free(children);
    return found;
}

// A notification service on the test's session bus that records every call.
class NotificationService {
public:
    NotificationService() {
        const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid, which would
        // otherwise have no process to wait for.
        if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                           &m_pid, &error)) {
            // On failure m_pid stays 0 and m_bus null, so waitUntilReady returns false and the
            // destructor does nothing.
            ADD_FAILURE() << "cannot start dbusmock: " << error->message;
            g_clear_error(&error);
            return;
        }
        // Errors are ignored here; a null connection makes waitUntilReady fail. The reference
        // taken here is dropped in the destructor.
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    ~NotificationService() {
        if (m_pid > 0) {
            // SIGTERM followed by a blocking waitpid, so the daemon is gone and reaped before the
            // next test spawns its own.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_bus)
            g_object_unref(m_bus);
    }

    bool waitUntilReady() {
        // Polls for up to 20 seconds while pumping; each failed poll sleeps 50 ms inside hasOwner,
        // so the loop does not spin.
        return m_bus && pumpUntil([&] { return hasOwner(); }, std::chrono::seconds(20));
    }

    // One recorded Notify call; hasImage is true when its hints carry image data under either key
    // name.
    struct Notify {
        std::string appName, summary, body;
        bool hasImage = false;
    };
    std::vector<Notify> notifyCalls() {
        std::vector<Notify> out;
        // GetCalls returns every call as (timestamp, method, boxed args). A null reply on error or
        // after the 5000 ms timeout gives an empty list, so a polling caller simply tries again.
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
            "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return out;
        GVariant* calls = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
            GVariant* call = g_variant_get_child_value(calls, i);
            const gchar* method = nullptr;
            GVariant* args = nullptr;
            guint64 when = 0;
            // "&s" borrows the method name from call, while "@av" returns a new reference that is
            // released at the end of the loop.
            g_variant_get(call, "(t&s@av)", &when, &method, &args);
            // Only Notify calls with all eight arguments are kept; by the notification protocol,
            // indices 0, 3, 4 and 6 are app name, summary, body and hints.
            if (g_strcmp0(method, "Notify") == 0 && g_variant_n_children(args) == 8) {
                // Each element of av is a variant wrapping the real value; this unwraps it and
                // returns a new reference that the caller releases.
                auto arg = [&](gsize n) {
                    GVariant* boxed = g_variant_get_child_value(args, n);
                    GVariant* value = g_variant_get_variant(boxed);
                    g_variant_unref(boxed);
                    return value;
                };
                Notify n;
                GVariant* v = arg(0);
                n.appName = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
                v = arg(3);
                n.summary = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
                v = arg(4);
                n.body = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
                GVariant* hints = arg(6);
                // The hint's name depends on the version of the protocol the service speaks.
                for (const char* key : {"image-data", "image_data"}) {
                    // Returns a new reference or null; the loop keeps hasImage true once either
                    // key was found.
                    GVariant* image = g_variant_lookup_value(hints, key, nullptr);
                    n.hasImage = n.hasImage || image != nullptr;
                    if (image)
                        g_variant_unref(image);
                }
                g_variant_unref(hints);
                out.push_back(n);
            }
            g_variant_unref(args);
            g_variant_unref(call);
        }
        g_variant_unref(calls);
        g_variant_unref(reply);
        return out;
    }

private:
    bool hasOwner() {
        // Asks the bus daemon whether any process owns the notification name yet, which turns true
        // once dbusmock has registered.
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        if (!owned)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return owned;
    }

    // Zero means the daemon was never started.
    GPid m_pid = 0;
    GDBusConnection* m_bus = nullptr;
};

} // namespace

TEST_F(YulUiNotificationDesktopTest, ProgressDialogPulsesThenShowsTheShareAndOnlyTheAgentClosesIt) {
    YulUiNotification notification;
    // The controller opens the dialog from its own thread.
    std::thread controller([&] {
        // The second open for the same id with another name must not replace the first: the checks
        // below expect one window titled for Report.docx.
        notification.openProgress("12/Report.docx", 0, "Report.docx");
        notification.openProgress("12/Report.docx", 0, "Other.docx");
    });
    controller.join();
    // The thread has already returned, yet the window only appears once this loop is pumped.
    ASSERT_TRUE(pumpUntil([] { return progressWindow() && gtk_widget_get_mapped(GTK_WIDGET(progressWindow())); }));
    GtkWindow* window = progressWindow();
    EXPECT_EQ(1u, desktoptest::windowsTitled(kCaption).size());
    EXPECT_TRUE(gtk_window_get_decorated(window));
    // Decorated but not deletable: the title bar has no close button.
    EXPECT_FALSE(gtk_window_get_deletable(window));
    GtkWidget* label = findChild(GTK_WIDGET(window), GTK_TYPE_LABEL);
    ASSERT_NE(nullptr, label);
    EXPECT_STREQ("\"Report.docx\" is opening", gtk_label_get_text(GTK_LABEL(label)));
    GtkProgressBar* bar = GTK_PROGRESS_BAR(findChild(GTK_WIDGET(window), GTK_TYPE_PROGRESS_BAR));
    ASSERT_NE(nullptr, bar);

    desktoptest::saveScreenshot("progress-marquee");

    // A close request from the window manager changes nothing.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event releases its window when freed, hence the extra reference taken here.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    desktoptest::pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(window, progressWindow());

    // 3750000000 of 5000000000 gives a fraction of 0.75; the position for the unknown id must
    // leave the bar alone.
    notification.setProgressRange("12/Report.docx", 0, 5000000000LL);
    notification.setProgress("12/Report.docx", 3750000000LL);
    notification.setProgress("unknown", 10);
    // Updates arrive through the main loop, so the test waits for them before checking the exact
    // value.
    ASSERT_TRUE(pumpUntil([&] { return gtk_progress_bar_get_fraction(bar) > 0.7; }));
    EXPECT_NEAR(0.75, gtk_progress_bar_get_fraction(bar), 1e-6);
    // The bar stays where it was put: the marquee is over.
    desktoptest::pumpFor(std::chrono::milliseconds(250));
    EXPECT_NEAR(0.75, gtk_progress_bar_get_fraction(bar), 1e-6);
    desktoptest::saveScreenshot("progress-range");

    notification.closeProgress("12/Report.docx");
    EXPECT_TRUE(pumpUntil([] { return progressWindow() == nullptr; }));
}

TEST_F(YulUiNotificationDesktopTest, TheMarqueeRunsUntilARangeIsSet) {
    // Used directly on the test thread, so each call below takes effect at once without pumping.
    ProgressDialog dialog("\"Report.docx\" is opening");
    ASSERT_NE(nullptr, dialog.window());
    dialog.show();
    EXPECT_TRUE(dialog.window()->marqueeRunning(ProgressDialog::kProgressBarId));
    // A position before any range leaves the marquee going.
    dialog.setPosition(10);
    EXPECT_TRUE(dialog.window()->marqueeRunning(ProgressDialog::kProgressBarId));
    // Setting a range stops the marquee and puts the bar at 0; then 25 of 100 gives 0.25.
    dialog.setRange(0, 100);
    EXPECT_FALSE(dialog.window()->marqueeRunning(ProgressDialog::kProgressBarId));
    GtkProgressBar* bar = GTK_PROGRESS_BAR(dialog.window()->item(ProgressDialog::kProgressBarId));
    EXPECT_DOUBLE_EQ(0.0, gtk_progress_bar_get_fraction(bar));
    dialog.setPosition(25);
    EXPECT_DOUBLE_EQ(0.25, gtk_progress_bar_get_fraction(bar));

    dialog.close();
    // After close the dialog object still exists but holds no native window.
    EXPECT_EQ(nullptr, dialog.window()->hwnd());
    EXPECT_TRUE(pumpUntil([] { return progressWindow() == nullptr; }));
}

TEST_F(YulUiNotificationDesktopTest, AlertsShowTheComposedTextWithTheIconOfTheirType) {
    // The custom support address must appear in the kind 14 error text.
    YulUiNotification notification(YulStringTable::withSupportEmail("help@tandrel.example"));
    struct Case {
        int kind;
        IYulUiNotification::ALERT_TYPE type;
        GtkMessageType expected;
        const char* text;
    } cases[] = {
        {4, IYulUiNotification::ALERT_WARNING, GTK_MESSAGE_WARNING,
         "The file \"Report.docx\" is locked by a collaborator."},
        {13, IYulUiNotification::ALERT_INFORMATION, GTK_MESSAGE_INFO, "Cannot open \"Report.docx\""},
        {14, IYulUiNotification::ALERT_ERROR, GTK_MESSAGE_ERROR,
         "Cannot open \"Report.docx\"\n\nPlease try again. If the problem persists, please contact "
         "help@tandrel.example."},
    };
    // Each case waits for its box, checks its type and text, answers OK and waits until no
    // captioned window remains, so the next case finds only its own box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::thread caller([&] { notification.showAlert(c.kind, "Report.docx", c.type); });
        caller.join();
        GtkWindow* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            auto found = desktoptest::windowsTitled(kCaption);
            // Only one box is expected, so the first captioned window is taken.
            box = found.empty() ? nullptr : found.front();
            return box && gtk_widget_get_mapped(GTK_WIDGET(box));
        }));
        ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
        GtkMessageType type;
        g_object_get(box, "message-type", &type, nullptr);
        EXPECT_EQ(c.expected, type);
        EXPECT_EQ(c.text, desktoptest::messageText(box));
        if (c.kind == 14)
            desktoptest::saveScreenshot("alert-error");
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        ASSERT_TRUE(pumpUntil([&] { return desktoptest::windowsTitled(kCaption).empty(); }));
    }
}

// A page that sends request after request without a token asks for one alert
// each time: the screen shows each text once, and never more than a few boxes.
TEST_F(YulUiNotificationDesktopTest, RepeatedAlertsAreNotStackedAndOnlyAFewBoxesAreOpen) {
    // Collects the lines logged under Win32Notification, which are checked below.
    LogCapture log("Win32Notification");
    YulUiNotification notification;
    const auto boxes = [] { return desktoptest::windowsTitled(kCaption); };
    const auto texts = [&] {
        std::multiset<std::string> out;
        for (GtkWindow* box : boxes())
            out.insert(desktoptest::messageText(box));
        return out;
    };
    // 24 requests: twenty with the same text, then four with distinct texts.
    std::thread page([&] {
        for (int i = 0; i < 20; ++i)
            notification.showAlert(4, "Shared.txt", IYulUiNotification::ALERT_WARNING);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            notification.showAlert(4, name, IYulUiNotification::ALERT_WARNING);
    });
    page.join();
    ASSERT_TRUE(pumpUntil([&] { return log.lines().size() >= 21; }));
    // Extra pumping so that any box that should not appear has time to show up before the texts
    // are compared.
    desktoptest::pumpFor(std::chrono::milliseconds(200));
    // Exactly three boxes, one per text: the repeats of Shared.txt opened none, and neither c.txt
    // nor d.txt got a box.
    EXPECT_EQ((std::multiset<std::string>{"The file \"Shared.txt\" is locked by a collaborator.",
                                          "The file \"a.txt\" is locked by a collaborator.",
                                          "The file \"b.txt\" is locked by a collaborator."}),
              texts());
    const auto lines = log.lines();
    // Twenty requests for Shared.txt, one shown, so nineteen are logged as repeats.
    EXPECT_EQ(19, std::count(lines.begin(), lines.end(),
                             "INFO Alert already on screen, not shown again: The file \"Shared.txt\" is locked by a "
                             "collaborator."));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "WARN 3 alerts on screen, not shown: The file \"d.txt\" is locked by a collaborator."));

    // The user answers one box: there is room again, and its text may come back.
    for (GtkWindow* box : boxes())
        if (desktoptest::messageText(box).find("Shared.txt") != std::string::npos)
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_TRUE(pumpUntil([&] { return boxes().size() == 2; }));
    // With its box gone, the same text is allowed again; the count below shows it appears once.
    notification.showAlert(4, "Shared.txt", IYulUiNotification::ALERT_WARNING);
    ASSERT_TRUE(pumpUntil([&] { return boxes().size() == 3; }));
    EXPECT_EQ(1u, texts().count("The file \"Shared.txt\" is locked by a collaborator."));

    for (GtkWindow* box : boxes())
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_TRUE(pumpUntil([&] { return boxes().empty(); }));
}

TEST_F(YulUiNotificationDesktopTest, BalloonsReachTheNotificationServiceForTheirKindsOnly) {
    // The service must own its bus name before the notification object is made and sends anything.
    NotificationService service;
    ASSERT_TRUE(service.waitUntilReady());
    YulUiNotification notification;
    std::thread uploader([&] {
        // Kinds 2, 3 and 15 should each produce a balloon; kind 4 should produce none.
        notification.showNotification(2, "Report.docx");
        notification.showNotification(4, "Report.docx");
        notification.showNotification(3, "Budget & Plan.xlsx");
        notification.showNotification(15, "Slides.pptx");
    });
    uploader.join();
    std::vector<NotificationService::Notify> calls;
    // Polls the recorded calls while pumping until at least three have arrived.
    ASSERT_TRUE(pumpUntil([&] {
        calls = service.notifyCalls();
        return calls.size() >= 3;
    }));
    // Tasks run in order: kind 4 would have come before the third call.
    ASSERT_EQ(3u, calls.size());
    // Bodies in call order: a heading, a blank line, then the sentence naming the file.
    struct Expected {
        const char* body;
    } expected[] = {
        {"File is saved to Tandrel\n\n\"Report.docx\" has been successfully saved to Tandrel."},
        // The service reads markup in the body: the file name's "&" is escaped.
        {"No network connectivity\n\n\"Budget &amp; Plan.xlsx\" could not be saved to Tandrel because you are not "
         "connected to the Internet."},
        {"File save error\n\n\"Slides.pptx\" could not be saved to Tandrel because of a server problem. We will keep "
         "trying."},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // App name and summary both carry the caption, and every call must send an image hint.
        EXPECT_EQ(kCaption, calls[i].appName);
        EXPECT_EQ(kCaption, calls[i].summary);
        EXPECT_EQ(expected[i].body, calls[i].body);
        EXPECT_TRUE(calls[i].hasImage);
    }
}
