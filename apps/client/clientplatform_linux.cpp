#include "clientplatform.h"

#include <boost/filesystem/operations.hpp>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <exception>
#include <langinfo.h>
#include <locale>

struct ClientPlatform::State {
    std::function<void()> onEnd;
    guint sources[3] = {0, 0, 0};
};

ClientPlatform::ClientPlatform() : m_state(new State) {}

ClientPlatform::~ClientPlatform()
{
    stopWatchingSessionEnd();
}

std::string ClientPlatform::ownExecutable(const std::string& argv0)
{
    // Also right when the program was started through a relative path or a link.
    boost::system::error_code ec;
    const boost::filesystem::path self = boost::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? argv0 : self.string();
}

void ClientPlatform::useUtf8Locale()
{
    // An environment whose locale is not UTF-8 (or names none that exists)
    // gets C.UTF-8.
    const char* set = std::setlocale(LC_ALL, "");
    const bool utf8 = set != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const char* name = utf8 ? "" : "C.UTF-8";
    if (!utf8)
        std::setlocale(LC_ALL, name);
    try {
        std::locale::global(std::locale(name));
    } catch (const std::exception&) {
        std::locale::global(std::locale::classic());
    }
}

bool ClientPlatform::watchSessionEnd(std::function<void()> onEnd)
{
    // The session's end (or a user's kill) arrives as a signal; GLib hands it
    // to the main loop, where the handler may do anything.
    stopWatchingSessionEnd();
    m_state->onEnd = std::move(onEnd);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        m_state->sources[i] = g_unix_signal_add(
            signals[i],
            [](gpointer data) -> gboolean {
                static_cast<State*>(data)->onEnd();
                return G_SOURCE_CONTINUE;
            },
            m_state.get());
        if (!m_state->sources[i])
            return false;
    }
    return true;
}

void ClientPlatform::stopWatchingSessionEnd()
{
    for (guint& source : m_state->sources) {
        if (source)
            g_source_remove(source);
        source = 0;
    }
    m_state->onEnd = nullptr;
}
