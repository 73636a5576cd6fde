// Whether a grapheme cluster is an emoji sequence, by Unicode's own text: the
// grammar of a "possible emoji" in the emoji standard (UTS #51, section
// "EBNF and Regex"), written here as the regular expression it gives and
// matched by ICU's regular expressions over Unicode's emoji properties
// (Emoji, Emoji_Modifier, Regional_Indicator). A test model for what
// Backspace takes whole; it shares nothing with the editor's own reading.
#pragma once

#include <QString>

#include <unicode/regex.h>

#include <cstdlib>
#include <memory>

namespace EmojiSequence {

inline bool matches(const QString &cluster)
{
    // zwj_element := \p{RI} \p{RI} | \p{Emoji} emoji_modification?
    // emoji_modification := \p{EMod} | \x{FE0F} \x{20E3}? | tag_modifier
    // tag_modifier := [\x{E0020}-\x{E007E}]+ \x{E007F}
    // possible_emoji := zwj_element (\x{200D} zwj_element)*
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        const char16_t *element = u"(?:\\p{Regional_Indicator}\\p{Regional_Indicator}"
                                  u"|\\p{Emoji}(?:\\p{Emoji_Modifier}|\\x{FE0F}\\x{20E3}?"
                                  u"|[\\x{E0020}-\\x{E007E}]+\\x{E007F})?)";
        const icu::UnicodeString source =
            icu::UnicodeString(element) + u"(?:\\x{200D}" + element + u")*";
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(source, 0, where, status));
        if (U_FAILURE(status))
            std::abort();
        return compiled;
    }();
    const icu::UnicodeString text(reinterpret_cast<const char16_t *>(cluster.utf16()),
                                  int32_t(cluster.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

} // namespace EmojiSequence
