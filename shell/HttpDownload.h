// A plain HTTP/1.1 download over the TCP client, for the update dialog's
// installer: one GET, the status line and Content-Length read, the body in
// blocks of 4096 bytes. No TLS: only "http://" addresses are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct HttpAddress {
    std::string host;
    uint16_t port = 80;
    std::string object;  // the path after the host, starting with '/'
};
// "http://host[:port]/object" (the scheme may be left out); false for any
// other scheme, an empty host or a bad port.
bool ParseHttpAddress(const std::u16string& address, HttpAddress& out);

struct HttpHead {
    int32_t status = 0;
    int64_t length = -1;  // Content-Length, -1 when absent
    bool chunked = false;
};
// The head of a response (status line and header lines, without the empty
// line that ends it); false when the status line is not HTTP or a length is
// not a plain number.
bool ParseHttpHead(const std::string& head, HttpHead& out);

// Percent of the body received, for the busy indicator.
using DownloadProgress = std::function<void(int32_t percent)>;

// GETs the address into `path`, written through a temporary file in the same
// folder and renamed. True only for status 200 and a whole body (every byte of
// the Content-Length; without one, up to the close). On failure the file at
// `path` is left as it was.
bool DownloadFile(const std::u16string& address, const std::u16string& path, const DownloadProgress& progress,
                  uint32_t timeoutMs = 5000);
