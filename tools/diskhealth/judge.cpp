// diskhealth judge: placeholder until the command is written.
#include "commands.h"

int runJudge(const QStringList &)
{
    return 2;
}
