/*
 * An exit code from the command line, even 0, prevents RunProgram.
 */
#include "app/CommandLine.h"
#include "app/Program.h"

int main(int argc, char **argv)
{
    if (const std::optional<int> exitCode = AnswerCommandLine(argc, argv))
        return *exitCode;
    return RunProgram(argc, argv);
}
