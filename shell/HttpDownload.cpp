/*
 * Fetches one address into a file in three stages. The address is split into host, port and
 * object; one GET is sent and bytes are gathered until the blank line that ends the head; then the
 * body goes block by block into an atomic file, committed only when the body is complete. Body
 * bytes that arrived with the head are written first and count towards the length. The two parsers
 * work on text alone and need no connection.
 */
#include "shell/HttpDownload.h"

#include <cstring>
#include <vector>

#include "platform/File.h"
#include "platform/TcpClient.h"
#include "platform/Text.h"

namespace {

// Tested before each receive, so the buffer holds at most 16384 + 4096 = 20480 bytes before an
// endless head is given up.
constexpr size_t kMaxHead = 16384;
constexpr size_t kBlock = 4096;

// Tests a prefix only; a caller that wants the whole name compares the size as well. The casts
// matter because std::tolower is undefined for negative char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(uint8_t(text[i])) != std::tolower(uint8_t(prefix[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Lines are split at '\n', so the '\r' of a CRLF pair is still at the end and goes here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A plain decimal number that fits; false otherwise.
bool ParseNumber(std::string_view s, int64_t limit, int64_t& out) {
    // Eighteen digits always fit in int64_t, so the sum below cannot overflow. `out` is written
    // only on success.
    if (s.empty() || s.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit)
        return false;
    out = v;
    return true;
}

}  // namespace

// `out` is filled along the way: object and port are set before the last checks, so its contents
// count only after true.
bool ParseHttpAddress(const std::u16string& address, HttpAddress& out) {
    std::string text = plat::ToUtf8(address);
    if (StartsWithNoCase(text, "http://"))
        text.erase(0, 7);
    else if (text.find("://") != std::string::npos)
        return false;  // https and anything else
    // "host:8080/a.exe" has its slash at 9, giving host "host:8080" and object "/a.exe"; the colon
    // then splits off port 8080.
    const size_t slash = text.find('/');
    std::string host = text.substr(0, slash);
    out.object = slash == std::string::npos ? "/" : text.substr(slash);
    out.port = 80;
    if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        int64_t port = 0;
        // "host:" fails too, since ParseNumber refuses empty text; 0 passes ParseNumber and needs
        // its own test.
        if (!ParseNumber(std::string_view(host).substr(colon + 1), 65535, port) || port == 0)
            return false;
        out.port = uint16_t(port);
        host.resize(colon);
    }
    for (char c : host + out.object)
        if (uint8_t(c) <= ' ' || c == 0x7F)
            return false;  // nothing that would break the request line
    out.host = host;
    return !host.empty();
}

bool ParseHttpHead(const std::string& head, HttpHead& out) {
    out = HttpHead{};
    std::string_view rest(head);
    const size_t end = rest.find('\n');
    std::string_view status = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // "HTTP/1.1 200 OK"
    if (!StartsWithNoCase(status, "HTTP/") || status.find(' ') == std::string_view::npos)
        return false;
    // "HTTP/1.1 200 OK" is now "200 OK". The code is exactly three digits: "200" alone passes,
    // "2000" fails on its fourth character.
    status.remove_prefix(status.find(' ') + 1);
    int64_t code = 0;
    if (status.size() < 3 || !ParseNumber(status.substr(0, 3), 999, code) ||
        (status.size() > 3 && status[3] != ' '))
        return false;
    out.status = int32_t(code);
    while (!rest.empty()) {
        const size_t e = rest.find('\n');
        const std::string_view line = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        // The size test turns the prefix match into equality, so "Content-Length-X" is not taken.
        if (name.size() == 14 && StartsWithNoCase(name, "content-length")) {
            int64_t length = 0;
            // A repeated length is accepted only when it agrees with the first; two different ones
            // would leave the end of the body undecided.
            if (!ParseNumber(value, int64_t(1) << 40, length) || (out.length >= 0 && out.length != length))
                return false;
            out.length = length;
        } else if (name.size() == 17 && StartsWithNoCase(name, "transfer-encoding")) {
            out.chunked = value.find("chunked") != std::string_view::npos;
        }
    }
    return true;
}

bool DownloadFile(const std::u16string& address, const std::u16string& path, const DownloadProgress& progress,
                  uint32_t timeoutMs) {
    HttpAddress where;
    if (!ParseHttpAddress(address, where))
        return false;
    plat::CTcpClient socket;
    socket.SetTimeout(timeoutMs);
    if (!socket.Connect(where.host, where.port))
        return false;
    // "Connection: close" makes the server close after its answer, which is what ends a body sent
    // without a length.
    const std::string request = "GET " + where.object + " HTTP/1.1\r\nHost: " + where.host +
                                "\r\nConnection: close\r\nUser-Agent: Orbisca\r\n\r\n";
    if (!socket.SendAll(request.data(), request.size()))
        return false;

    // The head, up to the empty line.
    std::string received;
    size_t headEnd = std::string::npos;
    char block[kBlock];
    // The whole buffer is searched after each block, so a separator split between two blocks is
    // still found.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        if (received.size() > kMaxHead)
            return false;
        const int64_t n = socket.Receive(block, sizeof block);
        if (n <= 0)
            return false;
        received.append(block, size_t(n));
    }
    HttpHead head;
    // A redirect or an error page is not the installer; a chunked body is not read.
    if (!ParseHttpHead(received.substr(0, headEnd), head) || head.status != 200 || head.chunked)
        return false;

    // Opened only once the head is accepted, so a refused answer never gets as far as the file.
    plat::CAtomicFile file;
    if (!file.Open(path))
        return false;
    int64_t got = 0;
    auto take = [&](const char* bytes, size_t size) {
        // Bytes beyond the announced length are cut off: with length 5000 and 4096 written, a
        // further block of 4096 gives only 904.
        if (head.length >= 0)
            size = size_t(std::min<int64_t>(int64_t(size), head.length - got));
        if (size && !file.Write(bytes, size))
            return false;
        got += int64_t(size);
        // Without a length there is no percentage to report, and a length of 0 would divide by
        // zero.
        if (progress && head.length > 0)
            progress(int32_t(got * 100 / head.length));
        return true;
    };
    if (!take(received.data() + headEnd + 4, received.size() - headEnd - 4)) {
        file.Abandon();
        return false;
    }
    // Does not run when the first block already held the whole body or the length is 0.
    while (head.length < 0 || got < head.length) {
        const int64_t n = socket.Receive(block, sizeof block);
        if (n == 0 && head.length < 0)
            break;  // without a length the close ends the body
        if (n <= 0 || !take(block, size_t(n))) {
            file.Abandon();  // truncated, failed or timed out
            return false;
        }
    }
    return file.Commit();
}
