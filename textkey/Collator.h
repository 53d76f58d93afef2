#pragma once
// Collators of a sort language and the byte-string sort keys made with them.
// Keys compare byte by byte in the collation order at secondary strength.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace textkey {

// Version text of the collation data behind the stored sort keys.
inline constexpr std::string_view COLLATION_DATA_VERSION = "2.4.0";

class Collator {
public:
    explicit Collator(std::unique_ptr<icu::Collator> c);
    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    const icu::Collator& icu() const { return *m_c; }

private:
    std::unique_ptr<icu::Collator> m_c;
};

// Never fails: an unusable tag falls back to the root collation.
std::shared_ptr<const Collator> make_collator(std::string_view tag);

std::vector<uint8_t> text_sort_key(const Collator& collator, std::string_view text);

// Surname-first form of a person's name ("J. R. R. Zozevad" -> "Zozevad J. R. R.").
std::string author_sort_form(std::string_view name);

// True when both collators order a fixed sample of texts identically.
bool collators_agree(const Collator& a, const Collator& b);

// The requested tag in canonical BCP 47 form; "en" when it does not parse.
std::string canonical_sort_tag(std::string_view requested);

// ICU's version of the collator; it changes when the collation data does.
std::string collator_version(const Collator& collator);

} // namespace textkey
