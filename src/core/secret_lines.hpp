// Secret masking for output that arrives line by line. mask_secrets
// (core/text.hpp) finds a secret as tools print it: each character as
// itself, percent-encoded or escaped (\uXXXX, a surrogate pair, \xXX, \"
// ...), with colour codes, hyperlink escapes (with or without their ESC
// bytes) and, for secrets of 8 characters or more, a line break between two
// characters; terminal escapes are removed from a text in which something
// was masked, and a text with nothing to mask comes back unchanged.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// A line that ends in what may be the first part of a secret wrapped onto
// the next line is held back until that line has come (or finish()); the
// lines come out masked, joined where a masked secret spanned them.
class SecretLineMasker {
public:
    explicit SecretLineMasker(const std::vector<std::string>& secrets);
    // The lines that are complete once `line` (without its line ending) is added.
    std::vector<std::string> push(std::string_view line);
    // Every line still held back.
    std::vector<std::string> finish();

private:
    std::vector<std::string> release(bool all);
    std::vector<std::string> secrets_;
    std::string held_;
    bool holding_ = false;
};

}  // namespace halvane
