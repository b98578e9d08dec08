#include "standinprocess.h"

#include <boost/asio/write.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <curl/curl.h>

#include <regex>
#include <sstream>

namespace transfertest {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace {

// This is the libcurl write callback: each chunk is appended to the std::string given as
// WRITEDATA, and returning the full size tells curl all of it was taken.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

void StandinProcess::takePorts(const std::string& line)
{
    std::smatch match;
    static const std::regex announced(
        R"(tandrel-standin listening https://127\.0\.0\.1:(\d+)/ control http://127\.0\.0\.1:(\d+)/)");
    if (std::regex_search(line, match, announced)) {
        m_port = static_cast<unsigned short>(std::stoi(match[1]));
        m_controlPort = static_cast<unsigned short>(std::stoi(match[2]));
    }
}

std::string StandinControl::call(const std::string& method, const std::string& path, const std::string& body,
                                 long& status)
{
    // status is set only after curl completes the exchange, so 0 means no answer at all; an HTTP
    // error status still comes back with its body.
    status = 0;
    std::string answer;
    CURL* curl = curl_easy_init();
    if (!curl)
        return answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy turns off proxy use for this handle, including proxies named in the
    // environment, so control calls go straight to loopback even under ScopedHttpsProxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its time-out, since calls may run on any thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The explicit size keeps curl from measuring the body itself.
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // The JSON content type is sent with every call, including bodiless GET and DELETE requests.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

pt::ptree StandinControl::json(const std::string& method, const std::string& path, const pt::ptree& body)
{
    std::ostringstream text;
    // An empty tree sends an empty body rather than "{}".
    if (!body.empty())
        pt::write_json(text, body, false);
    long status = 0;
    std::istringstream answer(call(method, path, text.str(), status));
    pt::ptree tree;
    // Any status outside 2xx, a transport failure or malformed JSON yields an empty tree, so
    // callers' get calls with defaults return those defaults.
    if (status >= 200 && status < 300) {
        try {
            pt::read_json(answer, tree);
        } catch (const std::exception&) {
            tree.clear();
        }
    }
    return tree;
}

std::string StandinControl::addAttachment(const std::string& name, const std::string& content)
{
    pt::ptree body;
    body.put("name", name);
    body.put("content", content);
    // The id is empty when the service refused the request or its answer held no id.
    return json("POST", "/control/attachments", body).get<std::string>("id", "");
}

std::string StandinControl::addAttachmentFile(const std::string& name, const fs::path& file)
{
    pt::ptree body;
    body.put("name", name);
    body.put("file", hostPath(file));
    return json("POST", "/control/attachments", body).get<std::string>("id", "");
}

std::string StandinControl::token(const std::string& attachment, const std::string& user, int ttlSeconds)
{
    pt::ptree body;
    body.put("attachment", attachment);
    body.put("user", user);
    // Numbers travel as JSON strings, since write_json writes every property-tree value as a
    // string; requests() converts them back the same way.
    body.put("ttlSeconds", std::to_string(ttlSeconds));
    return json("POST", "/control/tokens", body).get<std::string>("token", "");
}

pt::ptree StandinControl::attachment(const std::string& id)
{
    return json("GET", "/control/attachments/" + id, pt::ptree());
}

std::vector<StandinControl::Request> StandinControl::requests()
{
    std::vector<Request> out;
    const pt::ptree tree = json("GET", "/control/requests", pt::ptree());
    if (auto list = tree.get_child_optional("requests")) {
        for (const auto& item : *list) {
            Request r;
            r.endpoint = item.second.get<std::string>("endpoint", "");
            r.attachment = item.second.get<std::string>("attachment", "");
            // Numeric fields arrive as text and are converted here; a missing field counts as 0.
            r.status = std::stoi(item.second.get<std::string>("status", "0"));
            r.length = std::stoll(item.second.get<std::string>("length", "0"));
            out.push_back(r);
        }
    }
    return out;
}

void StandinControl::clearRequests()
{
    long status = 0;
    call("DELETE", "/control/requests", "", status);
}

std::vector<std::string> StandinControl::stats()
{
    std::vector<std::string> out;
    const pt::ptree tree = json("GET", "/control/stats", pt::ptree());
    if (auto list = tree.get_child_optional("events"))
        for (const auto& item : *list)
            out.push_back(item.second.get_value<std::string>());
    return out;
}

bool StandinControl::fault(const std::string& endpoint, int count, const std::string& action, int status,
                           int delayMs, long long length)
{
    pt::ptree body;
    body.put("endpoint", endpoint);
    body.put("count", std::to_string(count));
    body.put("action", action);
    body.put("status", std::to_string(status));
    body.put("delayMs", std::to_string(delayMs));
    // A length of 0 sends no length field at all.
    if (length != 0)
        body.put("length", std::to_string(length));
    std::ostringstream text;
    // The body is written directly rather than through json, because only the status matters:
    // exactly 200 counts as accepted.
    pt::write_json(text, body, false);
    long answered = 0;
    call("POST", "/control/faults", text.str(), answered);
    return answered == 200;
}

void StandinControl::clearFaults()
{
    long status = 0;
    call("DELETE", "/control/faults", "", status);
}

// Binding to port 0 lets the system pick a free loopback port. The socket is bound but not yet
// listening, so connections to it are refused until open. On any error m_port stays 0.
TcpGate::TcpGate() : m_listener(m_io)
{
    using boost::asio::ip::tcp;
    boost::system::error_code ec;
    m_listener.open(tcp::v4(), ec);
    if (!ec)
        m_listener.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), ec);
    if (!ec)
        m_port = m_listener.local_endpoint(ec).port();
}

TcpGate::~TcpGate()
{
    // Stopping the io_context makes run return, so the join ends even while reads or an accept are
    // pending.
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TcpGate::open(unsigned short target)
{
    boost::system::error_code ec;
    m_listener.listen(16, ec);
    accept(target);
    // accept was queued first, so run has work and does not return at once.
    m_thread = std::thread([this] { m_io.run(); });
}

namespace {

// Copies what one end sends to the other until either closes.
void pump(std::shared_ptr<boost::asio::ip::tcp::socket> from, std::shared_ptr<boost::asio::ip::tcp::socket> to)
{
    // The shared_ptr captures keep the buffer and both sockets alive for as long as a read or
    // write in either direction is pending.
    auto buffer = std::make_shared<std::vector<char>>(65536);
    from->async_read_some(boost::asio::buffer(*buffer), [from, to, buffer](boost::system::error_code ec, size_t got) {
        // A read error, including end of stream, half-closes the other socket for sending, so its
        // peer sees end of file while the reverse direction keeps flowing.
        if (ec) {
            boost::system::error_code ignored;
            to->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            return;
        }
        boost::asio::async_write(*to, boost::asio::buffer(buffer->data(), got),
                                 [from, to, buffer](boost::system::error_code ec, size_t) {
                                     // The next read starts only after the whole chunk is written,
                                     // so each direction has at most one chunk in flight; a write
                                     // error ends this direction without closing anything.
                                     if (!ec)
                                         pump(from, to);
                                 });
    });
}

} // namespace

void TcpGate::accept(unsigned short target)
{
    using boost::asio::ip::tcp;
    m_listener.async_accept([this, target](boost::system::error_code ec, tcp::socket client) {
        if (ec)
            return;
        auto incoming = std::make_shared<tcp::socket>(std::move(client));
        auto outgoing = std::make_shared<tcp::socket>(m_io);
        boost::system::error_code connectError;
        // The connect is synchronous on the io thread, so other traffic waits while it is made.
        // When the target refuses, the accepted socket is dropped with its shared_ptr.
        outgoing->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), target), connectError);
        if (!connectError) {
            pump(incoming, outgoing);
            pump(outgoing, incoming);
        }
        // The accept is re-armed for the next connection whether or not this one got through; only
        // an accept error ends the loop.
        accept(target);
    });
}

} // namespace transfertest
