/*
 * Turns the text of an HTTP request into values that handlers can use: header lookups without
 * regard to case, a target split into path and query pairs, byte ranges, and multipart bodies cut
 * into parts. A multipart body flows from BodyReader's pull function into MultipartParser::feed(),
 * which buffers it and calls step() until nothing more can be decided; step() hands part heads and
 * bytes to the two receivers. Buffer and state persist between calls, so a boundary or a part head
 * may be split across pieces at any byte.
 */
#include "http/HttpRequest.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so strncasecmp does not read past either view, which need not end
    // in a zero byte.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `key` among the ";"-separated parameters of a header value
// (quoted or not); "" when absent.
std::string headerParameter(std::string_view value, std::string_view key) {
    // The text before the first ';' is the value itself and is skipped. At the start of each round
    // `i` sits on a ';'.
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i; // past ';'
        const size_t eq = value.find_first_of("=;", i);
        if (eq == std::string_view::npos) return {};
        // A parameter without '=' has no value to offer; the scan goes on from its ';'.
        if (value[eq] == ';') {
            i = eq;
            continue;
        }
        const std::string_view name = trim(value.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t'))
            ++j;
        std::string out;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                // A backslash stands for the character after it, so an escaped quote does not end
                // the value.
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                out += value[j];
            }
            // The search starts at the closing quote, so a ';' inside the quotes does not split
            // the parameter.
            i = value.find(';', std::min(j, value.size()));
        } else {
            const size_t end = value.find(';', j);
            out = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
            i = end;
        }
        if (equalsNoCase(name, key)) return out;
    }
    return {};
}

} // namespace

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return equalsNoCase(h.first, name); });
}

std::string HttpRequest::get_header_value(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsNoCase(k, name)) return v;
    return {};
}

template <> std::uint64_t HttpRequest::get_header_value<std::uint64_t>(std::string_view name) const {
    const std::string v = get_header_value(name);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value has to be digits that fit 64 bits: "12" gives 12, while "12a", "-1" and an
    // overflowing number give 0, the same as a missing header.
    if (ec != std::errc() || end != v.data() + v.size()) return 0;
    return n;
}

bool HttpRequest::is_multipart_form_data() const {
    return startsWithNoCase(get_header_value("Content-Type"), "multipart/form-data");
}

// A name given several times yields one of its values. An empty result covers both an absent name
// and an empty value, which has_param() tells apart.
std::string HttpRequest::get_param_value(const char* name) const {
    const auto it = queryParams.find(name);
    return it == queryParams.end() ? std::string() : it->second;
}

// Splits the raw text before decoding, so an encoded "%26" or "%3D" stays part of its value. With
// "/a%20b?x=1&y&x=2" the path is "/a b" and the query holds x=1, x=2 and an empty y.
void HttpRequest::setTarget(std::string_view t) {
    target = std::string(t);
    const size_t q = t.find('?');
    path = decodeUrl(t.substr(0, q), false);
    queryParams.clear();
    if (q == std::string_view::npos) return;
    std::string_view query = t.substr(q + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            queryParams.emplace(decodeUrl(pair.substr(0, eq), true),
                                eq == std::string_view::npos ? std::string()
                                                             : decodeUrl(pair.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

// An incomplete or non-hex escape stays as it is, so "100%" and "%zz" come out unchanged. Decoded
// text is not decoded again: "%2541" becomes "%41".
std::string decodeUrl(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

// Fails before reading when the content type has no usable boundary. A body that ends without its
// closing boundary also gives false, although the receivers may already have had parts of it.
bool BodyReader::operator()(const PartReceiver& part, const BodyReceiver& receiver) const {
    const std::string boundary = MultipartParser::boundaryOf(_contentType);
    if (boundary.empty()) return false;
    MultipartParser parser(boundary, part, receiver);
    const bool complete = _pull([&parser](const char* data, size_t n) { return parser.feed(data, n); });
    return complete && parser.finished();
}

std::string MultipartParser::boundaryOf(std::string_view contentType) {
    std::string b = headerParameter(contentType, "boundary");
    // An overlong boundary is treated like a missing one; its length decides how much the parser
    // holds back between pieces.
    if (b.size() > 200) return {};
    return b;
}

MultipartParser::MultipartParser(std::string boundary, PartReceiver part, BodyReceiver receiver)
    : _delimiter("\r\n--" + boundary)
    , _part(std::move(part))
    , _receiver(std::move(receiver)) {
    // The first boundary has no line break before it; one is assumed so that
    // every boundary looks the same.
    _buffer = "\r\n";
}

// Runs step() as far as the buffered bytes allow, then drops what was consumed in a single erase.
// A failure sticks: later calls return false at once.
bool MultipartParser::feed(const char* data, size_t size) {
    if (_state == State::Failed) return false;
    if (_state == State::Done) return true; // the epilogue is ignored
    _buffer.append(data, size);
    while (step()) {
    }
    if (_state == State::Failed) return false;
    _buffer.erase(0, _pos);
    _pos = 0;
    return true;
}

// One move of the state machine; false when more bytes are needed or it stopped.
bool MultipartParser::step() {
    constexpr size_t kMaxPartHead = 8 * 1024;
    // A view into _buffer, so nothing may change the buffer during a step; step() moves _pos and
    // leaves the erasing to feed().
    const std::string_view buf(_buffer.data() + _pos, _buffer.size() - _pos);
    switch (_state) {
    case State::Preamble: {
        const size_t at = buf.find(_delimiter);
        if (at == std::string_view::npos) {
            // Keep only what could be the start of the boundary.
            if (buf.size() >= _delimiter.size()) _pos += buf.size() - _delimiter.size() + 1;
            if (_buffer.size() > kMaxPartHead + _delimiter.size() && _pos == 0) _state = State::Failed;
            return false;
        }
        _pos += at + _delimiter.size();
        _state = State::AfterBoundary;
        return true;
    }
    case State::AfterBoundary: {
        // Two bytes are needed to tell the closing boundary from one that opens another part.
        if (buf.size() < 2) return false;
        if (buf.substr(0, 2) == "--") {
            _state = State::Done;
            _pos = _buffer.size();
            return false;
        }
        if (buf.substr(0, 2) != "\r\n") {
            _state = State::Failed;
            return false;
        }
        _pos += 2;
        _state = State::PartHead;
        return true;
    }
    case State::PartHead: {
        const size_t end = buf.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            // Bounds the memory that a part head without an end can take.
            if (buf.size() > kMaxPartHead) _state = State::Failed;
            return false;
        }
        MultipartPart part;
        std::string_view lines = buf.substr(0, end);
        while (!lines.empty()) {
            const size_t eol = lines.find("\r\n");
            const std::string_view line = lines.substr(0, eol);
            const size_t colon = line.find(':');
            // Lines without a colon are passed over. A header that is missing leaves its field
            // empty.
            if (colon != std::string_view::npos) {
                const std::string_view name = trim(line.substr(0, colon));
                const std::string_view value = trim(line.substr(colon + 1));
                if (equalsNoCase(name, "Content-Disposition")) {
                    part.name = headerParameter(value, "name");
                    part.filename = headerParameter(value, "filename");
                } else if (equalsNoCase(name, "Content-Type")) {
                    part.content_type = std::string(value);
                }
            }
            if (eol == std::string_view::npos) break;
            lines.remove_prefix(eol + 2);
        }
        _pos += end + 4;
        _state = State::PartBody;
        // The receiver learns of the part before any of its bytes arrive.
        if (!_part(part)) {
            _state = State::Failed;
            return false;
        }
        return true;
    }
    case State::PartBody: {
        const size_t at = buf.find(_delimiter);
        if (at == std::string_view::npos) {
            // Everything but a possible start of the delimiter belongs to the part.
            if (buf.size() >= _delimiter.size()) {
                // With a 20-byte delimiter and 100 bytes buffered, 81 go out and 19 stay, because
                // the next piece may complete a delimiter that began in those 19.
                const size_t n = buf.size() - _delimiter.size() + 1;
                if (!_receiver(buf.data(), n)) {
                    _state = State::Failed;
                    return false;
                }
                _pos += n;
            }
            return false;
        }
        // An empty part has `at` == 0 and gets no call to the body receiver at all.
        if (at > 0 && !_receiver(buf.data(), at)) {
            _state = State::Failed;
            return false;
        }
        _pos += at + _delimiter.size();
        _state = State::AfterBoundary;
        return true;
    }
    case State::Done:
    case State::Failed:
        return false;
    }
    return false;
}

// Reads a "Range" header against a body of `size` bytes. More than
// `maxRanges` ranges, a malformed one, or none within the body make it
// unsatisfiable; overlapping and adjacent ranges are merged, so that the
// answer is never longer than the body.
RangeRequest parseRanges(std::string_view header, uint64_t size, size_t maxRanges,
                         std::vector<ByteRange>& out) {
    out.clear();
    constexpr std::string_view unit = "bytes=";
    // Another unit is ignored and the whole body is sent.
    if (header.size() < unit.size() || !equalsNoCase(header.substr(0, unit.size()), unit))
        return RangeRequest::Whole;
    std::string_view ranges = header.substr(unit.size());
    size_t count = 0;
    auto number = [](std::string_view s, uint64_t& v) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        if (s.empty()) return false;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size();
    };
    while (true) {
        const size_t comma = ranges.find(',');
        std::string_view one = ranges.substr(0, comma);
        while (!one.empty() && (one.front() == ' ' || one.front() == '\t'))
            one.remove_prefix(1);
        while (!one.empty() && (one.back() == ' ' || one.back() == '\t'))
            one.remove_suffix(1);
        // Empty items, as in "0-1,,5-6", are skipped and not counted.
        if (!one.empty()) {
            if (++count > maxRanges) return RangeRequest::Unsatisfiable;
            const size_t dash = one.find('-');
            if (dash == std::string_view::npos) return RangeRequest::Unsatisfiable;
            const std::string_view a = one.substr(0, dash);
            const std::string_view b = one.substr(dash + 1);
            uint64_t first = 0;
            uint64_t last = 0;
            if (a.empty()) { // the last `b` bytes
                uint64_t n = 0;
                if (!number(b, n)) return RangeRequest::Unsatisfiable;
                // "-500" of 2000 bytes is 1500-1999, and asking for more than the body gives all
                // of it. "-0" is well formed but adds no range.
                if (n > 0 && size > 0) out.push_back({n >= size ? 0 : size - n, size - 1});
            } else {
                if (!number(a, first)) return RangeRequest::Unsatisfiable;
                if (b.empty()) {
                    last = size - 1;
                } else {
                    if (!number(b, last) || last < first) return RangeRequest::Unsatisfiable;
                    last = std::min(last, size - 1);
                }
                // A start past the end drops this range alone; the others may still be served. The
                // test also rejects an empty body, where size - 1 has wrapped around.
                if (first < size) out.push_back({first, last});
            }
        }
        if (comma == std::string_view::npos) break;
        ranges.remove_prefix(comma + 1);
    }
    if (out.empty()) return RangeRequest::Unsatisfiable;
    // Merging looks only at the last merged range, so the input has to be in order.
    std::sort(out.begin(), out.end(),
              [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : out) {
        // The + 1 joins neighbours: 0-99 and 100-199 become 0-199. The larger end is kept because
        // a range can lie inside another, as 10-20 does in 0-99.
        if (!merged.empty() && r.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    out = std::move(merged);
    return RangeRequest::Parts;
}
