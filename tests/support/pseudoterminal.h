#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A real pseudo-terminal of a given width (POSIX only) on which a program's standard error is a terminal, as when
// a person runs it; standard output stays a pipe. In raw mode, so the bytes read are the bytes the program wrote.
class PseudoTerminal
{
public:
    explicit PseudoTerminal(int columns);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // False where there are no pseudo-terminals (Windows) or none could be opened; errorText() says why.
    bool isOpen() const { return master >= 0; }
    QString errorText() const { return failure; }

    struct Run
    {
        int exitCode = -1; // -1: did not start, crashed or timed out
        QByteArray terminal; // what reached the terminal (standard error)
        QByteArray out; // standard output
    };
    Run run(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

    // The terminal's lines as a person sees them, each '\r' returning to the first column and later text
    // overwriting earlier; the last entry is the line the cursor is on. Empty when other control bytes were
    // written, which a line drawn with '\r' only never needs.
    static QStringList screenLines(const QByteArray& written);

private:
    QByteArray readAvailable();

    int master = -1;
    int slave = -1;
    QString slavePath;
    QString failure;
};

} // namespace testsupport
