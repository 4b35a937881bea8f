// The section index of a Wine registry file: section lines told from the bytes before them, names
// read straight from the file where they are plain, the keys of each noted under their hashes.
#include "platform/portable/registry_index.h"

#include <bit>
#include <cstring>
#include <optional>

namespace aggiorna::portable::registry_index {
namespace {

using wine_reg::Cursor;
using wine_reg::SectionName;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

enum class Start { no, yes, unknown };

// Whether the '[' at the cursor opens a section line, judged from the bytes before it: only blanks
// before it on its line and, after the section line of a key, no "\" on the line before (only a
// hex value ending in "\" takes the next line as its continuation, whatever that holds).
Start line_start(const Cursor& c, bool after_key) {
    std::size_t k = 1;
    int b;
    while (wine_reg::is_blank(b = c.behind(k))) ++k;
    if (b != '\n') return b < 0 ? Start::unknown : Start::no;
    if (!after_key) return Start::yes;
    while ((b = c.behind(++k)) != '\n')
        if (b < 0 || b == '\\') return Start::unknown;
    return Start::yes;
}

// How many bytes `a` and `b` share at their start.
std::size_t common_start(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (std::uint64_t x, y; i + 8 <= n; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The hashes of the keys on a section's path, read straight from the file when the name is plain
// ASCII with "\\" only between names, as most are. Wine writes the tree in order, so a name mostly
// starts with the keys of the one before, whose hashes are kept: shared() tells how many.
class PlainNames {
public:
    // From just after the '['; false, leaving the cursor there, when the name is not plain (shared()
    // still tells how many keys it shares with the name before).
    bool read(Cursor& c) {
        const std::string_view w = c.window(4096);
        const std::size_t common = common_start(w, raw_);
        for (shared_ = 0; shared_ < ends_.size() && ends_[shared_] <= common;) ++shared_;
        ends_.resize(shared_);
        hashes_.resize(shared_);
        for (std::size_t i = shared_ ? ends_.back() : 0;;) {
            const std::size_t n = wine_reg::plain_run(w.substr(i)), j = i + n;
            const bool last = j < w.size() && w[j] == ']';
            if (n > wine_reg::kMaxKeyName || (!last && w.substr(j, 2) != "\\\\")) break;
            if (n > 0) {
                hashes_.push_back(wine_reg::component_hash(hashes_.empty() ? wine_reg::kHashStart : hashes_.back(),
                                                           w.substr(i, n)));
                ends_.push_back(last ? kNone : j + 2);
            }
            if (last && !hashes_.empty()) {
                raw_.assign(w.data(), j + 1);
                c.skip(j + 1);
                return true;
            }
            if (last) break;
            i = j + 2;
        }
        // The keys shared with the name before stay known: they were noted, and the next name may
        // share them too.
        ends_.resize(shared_);
        hashes_.resize(shared_);
        raw_.resize(shared_ ? ends_.back() : 0);
        return false;
    }
    const std::vector<std::uint64_t>& hashes() const { return hashes_; }
    std::size_t shared() const { return shared_; }

private:
    std::string raw_;  // the previous name
    // For each of its keys: where the separator after it ends in raw_, and its hash.
    std::vector<std::uint64_t> ends_, hashes_;
    std::size_t shared_ = 0;
};

}  // namespace

std::size_t depth(std::string_view path) {
    return path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

void Notes::add(std::uint64_t hash, std::size_t key_depth, bool own, std::uint64_t at) {
    key_depth = std::min(key_depth, kDeepest);
    if (key_depth > depth || at > kOffset) return;
    if (entries.size() >= bound) {
        // The deepest keys make room; those of this section too, if it is one of them.
        std::size_t deepest = key_depth;
        for (const Entry e : entries) deepest = std::max(deepest, depth_of(e));
        depth = deepest - 1;
        std::erase_if(entries, [this](Entry e) { return depth_of(e) > depth; });
        if (key_depth > depth) return;
    }
    // Grown twice at a time, never past the bound.
    if (entries.size() == entries.capacity()) entries.reserve(std::min(bound, 2 * entries.size() + 1024));
    entries.push_back((hash & kHashBits) | (std::uint64_t{key_depth} << kDepthShift) | (own ? at : at | kBelow));
}

Head read_head(Cursor& c) {
    constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
    for (std::size_t i = 0; i < kHeader.size(); ++i)
        if (wine_reg::at(c, i) != kHeader[i]) return Head::invalid;
    if (wine_reg::at(c, kHeader.size()) >= 0) return Head::invalid;
    Head arch = Head::invalid;
    while (wine_reg::next_line(c)) {
        while (wine_reg::is_blank(wine_reg::at(c))) c.skip();
        if (wine_reg::at(c) == '[') break;
        std::string line;  // the first bytes of the line, enough to tell an architecture line
        for (int b; line.size() < 12 && (b = wine_reg::at(c, line.size())) >= 0;) line += static_cast<char>(b);
        if (!line.starts_with("#arch=")) continue;
        const Head said = line == "#arch=win32" ? Head::win32 : line == "#arch=win64" ? Head::win64 : Head::invalid;
        if (said == Head::invalid || (arch != Head::invalid && said != arch)) return Head::invalid;
        arch = said;
    }
    return arch == Head::invalid ? Head::win32 : arch;
}

namespace {

template <typename Note>
void note_each(int fd, Cursor& c, std::uint64_t within_hash, std::size_t within_depth, Note&& note) {
    std::uint64_t last = kNone;  // the last section line
    bool last_key = false;       // Wine made a key of it
    // The first section line after `last`, when reading that section through found it.
    std::uint64_t next = c.peek() < 0 ? kNone : c.offset();
    std::string name;
    std::vector<std::uint64_t> slow;  // the hashes of a name that is not plain
    PlainNames plain;
    Cursor body(fd, 0);
    while (c.find('[')) {
        const std::uint64_t at = c.offset();
        bool section = at == next;
        if (at > next) {
            const Start start = line_start(c, last_key);
            if (start == Start::unknown) {
                // Read the last section through, as Wine does, to find the line that ends it.
                body.seek(last);
                std::optional<wine_reg::Value> unused;
                wine_reg::read_body(body, last_key, nullptr, unused);
                next = body.peek() < 0 ? kNone : body.offset();
            }
            section = start == Start::yes || at == next;
        }
        c.skip();
        if (!section) continue;
        SectionName kind = SectionName::key;
        const bool is_plain = plain.read(c);
        if (!is_plain) {
            kind = wine_reg::read_section_name(c, name);
            slow.clear();
            if (kind != SectionName::none) wine_reg::path_hash(name, &slow);
        }
        const std::vector<std::uint64_t>& hashes = is_plain ? plain.hashes() : slow;
        last = at;
        last_key = kind == SectionName::key || kind == SectionName::unlisted;
        if (within_depth > 0 && (hashes.size() < within_depth || hashes[within_depth - 1] != within_hash)) continue;
        // The keys above this one, unless the name before had them already, and this one.
        for (std::size_t d = std::max(plain.shared(), within_depth ? within_depth - 1 : 0); d < hashes.size(); ++d)
            note(hashes[d], d + 1, kind == SectionName::key && d + 1 == hashes.size(), at);
    }
}

}  // namespace

void note_sections(int fd, Cursor& c, std::uint64_t within_hash, std::size_t within_depth, Notes& notes) {
    note_each(fd, c, within_hash, within_depth,
              [&notes](std::uint64_t hash, std::size_t d, bool own, std::uint64_t at) { notes.add(hash, d, own, at); });
}

void note_sections(int fd, Cursor& c, std::uint64_t within_hash, std::size_t within_depth, NoteCall note,
                   void* context) {
    note_each(fd, c, within_hash, within_depth, [&](std::uint64_t hash, std::size_t d, bool own, std::uint64_t at) {
        note(context, hash, d, own, at);
    });
}

}  // namespace aggiorna::portable::registry_index
