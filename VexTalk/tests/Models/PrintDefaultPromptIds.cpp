// Prints the ids of this process's built-in prompts, one a line.
#include "Models/PromptTemplate.h"

#include <cstdio>

int main()
{
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts())
        std::printf("%s\n", qPrintable(prompt.id));
    return 0;
}
