// Writes the render tool's manual page at build time: the hand-written page with its options and
// parameters filled in from the tables the tool itself parses them by, so that the page cannot
// drift from the tool.
//
//   quorl-render-manpage TEMPLATE VERSION OUTPUT
//
// In TEMPLATE, "@VERSION@" becomes VERSION, and a line "@OPTIONS@" or "@PARAMETERS@" becomes the
// option list or the parameter ids.

#include "params/ParameterTable.h"
#include "tools/render/RenderOptions.h"

#include <iostream>

namespace
{
    // Text as roff shows it literally: backslashes and hyphens escaped (a plain '-' may become a
    // hyphen, not the minus an option needs), and a line never starting with a control character.
    juce::String escaped (const juce::String& text)
    {
        auto result = text.replace ("\\", "\\e").replace ("-", "\\-");
        return result.startsWithChar ('.') || result.startsWithChar ('\'') ? "\\&" + result : result;
    }

    // A help paragraph as a sentence, with the option names in it in bold.
    juce::String paragraph (const juce::String& help)
    {
        juce::StringArray words;
        for (auto word : juce::StringArray::fromTokens (help, " ", ""))
        {
            if (word.startsWith ("--"))
            {
                const auto name = word.initialSectionContainingOnly ("-abcdefghijklmnopqrstuvwxyz");
                word = "\\fB" + escaped (name) + "\\fR" + escaped (word.substring (name.length()));
            }
            else
                word = escaped (word);
            words.add (word);
        }
        auto text = words.joinIntoString (" ");
        text = text.substring (0, 1).toUpperCase() + text.substring (1);
        return text.endsWithChar ('.') ? text : text + ".";
    }

    juce::String optionList()
    {
        juce::String page;
        for (const auto& option : renderOptionTable())
        {
            page << ".TP\n";
            auto names = "\\fB" + escaped (option.name) + "\\fR";
            if (option.alias != nullptr)
                names << ", \\fB" << escaped (option.alias) << "\\fR";
            if (option.argument != nullptr)
                names << " \\fI" << escaped (option.argument) << "\\fR";
            page << names << "\n" << paragraph (option.helpText()) << "\n";
        }
        return page;
    }

    juce::String parameterList()
    {
        juce::StringArray ids;
        for (const auto& info : ParameterTable::table)
            ids.add (escaped (info.id));
        return ids.joinIntoString (" ") + "\n";
    }
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: quorl-render-manpage TEMPLATE VERSION OUTPUT\n";
        return 2;
    }
    const juce::File templateFile (juce::String::fromUTF8 (argv[1]));
    const auto version = juce::String::fromUTF8 (argv[2]);
    const juce::File output (juce::String::fromUTF8 (argv[3]));

    juce::StringArray lines;
    templateFile.readLines (lines);
    if (lines.isEmpty())
    {
        std::cerr << "quorl-render-manpage: cannot read " << templateFile.getFullPathName() << "\n";
        return 1;
    }

    juce::String page;
    bool hasOptions = false;
    for (const auto& line : lines)
    {
        if (line == "@OPTIONS@")
        {
            page << optionList();
            hasOptions = true;
        }
        else if (line == "@PARAMETERS@")
            page << parameterList();
        else
            page << line.replace ("@VERSION@", version) << "\n";
    }
    page = page.trimEnd() + "\n";

    if (! hasOptions)
    {
        std::cerr << "quorl-render-manpage: " << templateFile.getFullPathName() << " has no @OPTIONS@ line\n";
        return 1;
    }
    if (! output.replaceWithText (page, false, false, "\n"))
    {
        std::cerr << "quorl-render-manpage: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
