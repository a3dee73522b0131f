// The server's reading of a request beyond its head: the request target
// (path and query, percent-decoded), a "Range" header against a file, and a
// multipart/form-data body fed in pieces. Input: the target, a line end, the
// Range value, a line end, the Content-Type value, a line end, the body.
#include "http/HttpRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto line = [&rest] {
        const size_t eol = rest.find('\n');
        const std::string_view out = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        return out;
    };
    const std::string_view target = line();
    const std::string_view range = line();
    const std::string_view contentType = line();

    HttpRequest request;
    request.setTarget(target);
    (void)request.get_param_value("q");

    // A file as long as the body: every range lies within it, and the parts
    // never add up to more than the file.
    const uint64_t fileSize = rest.size();
    std::vector<ByteRange> ranges;
    if (parseRanges(range, fileSize, 8, ranges) == RangeRequest::Parts) {
        uint64_t total = 0;
        for (const ByteRange& r : ranges) {
            if (r.first > r.last || r.last >= fileSize) std::abort();
            total += r.last - r.first + 1;
        }
        if (total > fileSize) std::abort();
    }

    const std::string boundary = MultipartParser::boundaryOf(contentType);
    if (boundary.empty()) return 0;
    size_t seen = 0;
    MultipartParser parser(
        boundary, [](const MultipartPart&) { return true; },
        [&seen](const char*, size_t n) {
            seen += n;
            return true;
        });
    // Pieces of sizes taken from the body itself, so that every split is tried.
    size_t at = 0;
    while (at < rest.size()) {
        const size_t piece = 1 + size_t(static_cast<unsigned char>(rest[at])) % 64;
        const size_t n = std::min(piece, rest.size() - at);
        if (!parser.feed(rest.data() + at, n)) break;
        at += n;
    }
    if (seen > rest.size()) std::abort(); // a part never holds more than the body
    return 0;
}
