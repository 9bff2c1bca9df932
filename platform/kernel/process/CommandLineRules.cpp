// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows C runtime's rules for splitting a command line into words and quoting one word, the
// same on both systems.
#include "platform/Process.h"

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
        if (at >= line.size()) break;
        std::u16string word;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != u' ' && line[at] != u'\t'))) {
            if (line[at] == u'\\') {
                std::size_t count = 0;
                while (at < line.size() && line[at] == u'\\') {
                    ++count;
                    ++at;
                }
                // Backslashes are literal except before a quote: 2n -> n and a quote that
                // counts; 2n+1 -> n and a literal quote.
                if (at < line.size() && line[at] == u'"') {
                    word.append(count / 2, u'\\');
                    if (count % 2) {
                        word += u'"';
                        ++at;
                    }
                } else {
                    word.append(count, u'\\');
                }
                continue;
            }
            if (line[at] == u'"') {
                // Inside quotes, a doubled quote is one literal quote.
                if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
                    word += u'"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            word += line[at++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::u16string QuoteArgument(std::u16string_view argument)
{
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos) return std::u16string(argument);
    std::u16string quoted = u"\"";
    std::size_t backslashes = 0;
    for (char16_t ch : argument) {
        if (ch == u'\\') {
            ++backslashes;
            continue;
        }
        if (ch == u'"') {
            quoted.append(backslashes * 2 + 1, u'\\');
        } else {
            quoted.append(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += ch;
    }
    quoted.append(backslashes * 2, u'\\');  // they precede the closing quote
    quoted += u'"';
    return quoted;
}

}  // namespace platform
