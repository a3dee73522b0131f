#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request's line and headers as the transport parsed them. The path is
// percent-decoded; the query is split into decoded name/value pairs.
struct HttpRequest {
    std::string method;
    std::string target; // as sent, with the query
    std::string path;
    std::multimap<std::string, std::string> queryParams;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote_addr;

    bool has_header(std::string_view name) const;
    // The first value of a header (names compare without case); "" when absent.
    std::string get_header_value(std::string_view name) const;
    // A header read as an unsigned number; 0 when absent or not a number.
    template <typename T> T get_header_value(std::string_view name) const;
    bool is_multipart_form_data() const;
    bool has_param(const char* name) const { return queryParams.count(name) > 0; }
    std::string get_param_value(const char* name) const;

    // Splits a request target into the decoded path and query.
    void setTarget(std::string_view target);
};

template <> std::uint64_t HttpRequest::get_header_value<std::uint64_t>(std::string_view name) const;

// One range of a "Range" header, its last byte included.
struct ByteRange {
    uint64_t first;
    uint64_t last;
};

enum class RangeRequest { Whole, Parts, Unsatisfiable };

// Reads a "Range" header against a body of `size` bytes. More than
// `maxRanges` ranges, a malformed one, or none within the body make it
// unsatisfiable; overlapping and adjacent ranges are merged, so that the
// answer is never longer than the body.
RangeRequest parseRanges(std::string_view header, uint64_t size, size_t maxRanges,
                         std::vector<ByteRange>& out);

// Percent-decoding; `plusIsSpace` for query strings.
std::string decodeUrl(std::string_view text, bool plusIsSpace);

// The head of one part of a multipart/form-data body.
struct MultipartPart {
    std::string name;
    std::string filename;
    std::string content_type;
};

using BodyReceiver = std::function<bool(const char* data, size_t size)>;
using PartReceiver = std::function<bool(const MultipartPart& part)>;

// The unread body of a request, read while the handler runs. The receiver
// gets the bytes as they arrive; returning false stops reading. True when
// the whole body was read. The multipart form splits a multipart/form-data
// body into parts and calls `part` at the start of each one.
class BodyReader {
public:
    using Pull = std::function<bool(const BodyReceiver&)>;
    BodyReader(Pull pull, std::string contentType)
        : _pull(std::move(pull))
        , _contentType(std::move(contentType)) {}

    bool operator()(const BodyReceiver& receiver) const { return _pull(receiver); }
    bool operator()(const PartReceiver& part, const BodyReceiver& receiver) const;

private:
    Pull _pull;
    std::string _contentType;
};

// Splits a multipart/form-data body given in pieces of any size. False from
// feed() when the body is malformed or a receiver asked to stop.
class MultipartParser {
public:
    MultipartParser(std::string boundary, PartReceiver part, BodyReceiver receiver);
    bool feed(const char* data, size_t size);
    // True once the closing boundary was seen.
    bool finished() const { return _state == State::Done; }
    static std::string boundaryOf(std::string_view contentType);

private:
    enum class State { Preamble, PartHead, PartBody, AfterBoundary, Done, Failed };
    bool step();

    std::string _delimiter; // "\r\n--" + boundary
    PartReceiver _part;
    BodyReceiver _receiver;
    std::string _buffer;
    size_t _pos = 0;
    State _state = State::Preamble;
};
