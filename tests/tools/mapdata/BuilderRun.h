#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// How a run of the ravelin-mapdata executable ended.
struct TBuilderRun
{
    bool Finished = false; // within the minute given
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int ExitCode = -1;
    QString Error; // its standard error
};

inline TBuilderRun RunBuilder(const QStringList &arguments)
{
    QProcess builder;
    builder.start(QStringLiteral(RAVELIN_MAPDATA_EXECUTABLE), arguments);
    TBuilderRun run;
    run.Finished = builder.waitForFinished(60'000);
    run.Status = builder.exitStatus();
    run.ExitCode = builder.exitCode();
    run.Error = QString::fromUtf8(builder.readAllStandardError());
    return run;
}
