#include "CommandLine.h"

#include "core/BundleInfo.h"
#include "platform/dbus/RecordingIntentsBus.h"
#include "shell/RecordingIntents.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace orvel::app {

namespace {

// How long a recording switch waits for the running copy's answer (a start may count down).
constexpr int intentTimeoutMs = 150 * 1000;

// The toolkit's own options (read from argv by the application object); the parser below would
// take "-platform" for seven one-letter options. Those that take a value take the next argument.
const QStringList toolkitOptionsWithValue{
    QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),     QStringLiteral("display"),            QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"),      QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("session"),            QStringLiteral("name"),
    QStringLiteral("title"),      QStringLiteral("geometry")};
const QStringList toolkitFlags{QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                               QStringLiteral("sync"), QStringLiteral("widgetcount")};

// The arguments without the toolkit's options; `platform` gets the value of "-platform", if given.
QStringList withoutToolkitOptions(const QStringList& arguments, QString* platform)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // One dash, as the toolkit spells them; two are taken as well, as it does.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        if (toolkitFlags.contains(name))
            continue;
        if (!toolkitOptionsWithValue.contains(name)) {
            kept << argument;
            continue;
        }
        const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
        if (name == QLatin1String("platform"))
            *platform = value;
    }
    return kept;
}

std::optional<double> parseSeconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < minRecordSeconds || seconds > maxRecordSeconds)
        return std::nullopt;
    return seconds;
}

// An intent's switch is described by the intent's title and description.
QString intentHelp(RecordingIntentKind intent)
{
    return intentTitle(intent) + QStringLiteral(": ") + intentDescription(intent);
}

// The raw values a value takes, each with the name it is shown by: "a (A), b (B) or c (C)".
template <typename E> QString valuesHelp()
{
    QStringList values;
    for (const E value : allCases<E>())
        values << rawValue(value) + QStringLiteral(" (") + displayName(value) + QLatin1Char(')');
    const QString last = values.takeLast();
    return values.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The program's options, made once.
struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption quitAfterLaunch{QStringLiteral("quit-after-launch"),
                                       QStringLiteral("Start up completely, then quit (smoke check).")};
    // Read by the onboarding itself from the arguments; listed here so that it parses.
    QCommandLineOption resetOnboarding{QStringLiteral("reset-onboarding"),
                                       QStringLiteral("Show the first-run onboarding again.")};
    // Passed by the autostart entry (XdgAutostartLoginItem), so a login launch keeps the panel hidden.
    QCommandLineOption launchedAtLogin{QStringLiteral("launched-at-login"),
                                       QStringLiteral("Started by the desktop session at login.")};
    QCommandLineOption recordFor{QStringLiteral("record-for"),
                                 QStringLiteral("Record with the saved settings for <seconds> once the recording runs, "
                                                "then stop, print the recording's path and quit."),
                                 QStringLiteral("seconds")};
    QCommandLineOption startRecording{QStringLiteral("start-recording"), intentHelp(RecordingIntentKind::start)};
    QCommandLineOption mode{QStringLiteral("mode"),
                            QStringLiteral("Mode (a ") + recordingModeTypeName()
                                + QStringLiteral("), with --start-recording: ") + valuesHelp<RecordingModeAppEnum>() + QLatin1Char('.'),
                            QStringLiteral("mode")};
    QCommandLineOption aspect{QStringLiteral("aspect-ratio"),
                              aspectRatioTypeName() + QStringLiteral(", with --start-recording: ")
                                  + valuesHelp<CanvasAspectRatioAppEnum>() + QLatin1Char('.'),
                              QStringLiteral("ratio")};
    QCommandLineOption stopRecording{QStringLiteral("stop-recording"), intentHelp(RecordingIntentKind::stop)};
    QCommandLineOption pauseResume{QStringLiteral("pause-resume-recording"), intentHelp(RecordingIntentKind::pauseResume)};
    QCommandLineOption status{QStringLiteral("recording-status"),
                              intentHelp(RecordingIntentKind::status) + QStringLiteral(" Prints its ")
                                  + recordingStatusTypeName() + QStringLiteral(", one of ")
                                  + valuesHelp<RecordingIntentStatus>() + QStringLiteral(", and the answer.")};
    // The commands of the launcher's menu (the desktop entry's actions), as the tray menu has them.
    QCommandLineOption settings{QStringLiteral("settings"), QStringLiteral("Open Settings in the running Tavimo.")};
    QCommandLineOption recordings{QStringLiteral("recordings"),
                                  QStringLiteral("Open My Recordings in the running Tavimo.")};
    QCommandLineOption exportDiagnostics{QStringLiteral("export-diagnostics"),
                                         QStringLiteral("Export a diagnostics archive from the running Tavimo.")};

    explicit Options(QCommandLineParser& parser)
        : help((parser.setApplicationDescription(QStringLiteral("Screen recorder")), parser.addHelpOption()))
        , version(parser.addVersionOption())
    {
        for (const QCommandLineOption* option :
             {&quitAfterLaunch, &resetOnboarding, &launchedAtLogin, &recordFor, &startRecording, &mode, &aspect,
              &stopRecording, &pauseResume, &status, &settings, &recordings, &exportDiagnostics})
            parser.addOption(*option);
        parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A tavimo-orvel: sign-in link."),
                                     QStringLiteral("[link]"));
    }
};

// The recording switches given, checked against each other; nothing after a usage error (said).
std::optional<std::optional<IntentCall>> parseIntent(const QCommandLineParser& parser, const Options& o)
{
    std::optional<IntentCall> intent;
    int switches = 0;
    const std::pair<const QCommandLineOption*, IntentCall> table[] = {
        {&o.startRecording, {QStringLiteral("StartRecording"), {parser.value(o.mode), parser.value(o.aspect)}}},
        {&o.stopRecording, {QStringLiteral("StopRecording"), {}}},
        {&o.pauseResume, {QStringLiteral("PauseResumeRecording"), {}}},
        {&o.status, {QStringLiteral("GetRecordingStatus"), {}}},
    };
    for (const auto& [option, call] : table) {
        if (parser.isSet(*option)) {
            intent = call;
            ++switches;
        }
    }
    if (switches > 1 || (switches > 0 && parser.isSet(o.recordFor))) {
        printError(QStringLiteral("give one of --start-recording, --stop-recording, --pause-resume-recording, "
                                  "--recording-status and --record-for"));
        return std::nullopt;
    }
    if ((parser.isSet(o.mode) || parser.isSet(o.aspect)) && !parser.isSet(o.startRecording)) {
        printError(QStringLiteral("--mode and --aspect-ratio go with --start-recording"));
        return std::nullopt;
    }
    return intent;
}

// --record-for's seconds; nothing after a usage error (said).
std::optional<std::optional<double>> parseRecordFor(const QCommandLineParser& parser, const Options& o)
{
    if (!parser.isSet(o.recordFor))
        return std::optional<double>();
    const std::optional<double> seconds = parseSeconds(parser.value(o.recordFor));
    if (!seconds) {
        // One frame has no exact decimal form: said as the fraction it is.
        printError(QStringLiteral("--record-for needs a positive number of seconds (at least one frame, 1/30 s, "
                                  "and at most %1), not \"%2\"")
                       .arg(maxRecordSeconds, 0, 'f', 0)
                       .arg(parser.value(o.recordFor)));
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        // A link may carry a sign-in code, which is never written out: anything with a scheme
        // is named only as a link.
        QStringList named;
        for (const QString& argument : parser.positionalArguments())
            named << (argument.contains(QLatin1Char(':')) ? QStringLiteral("(a link)") : argument);
        printError(QStringLiteral("--record-for takes no other arguments: %1").arg(named.join(QLatin1Char(' '))));
        return std::nullopt;
    }
    return seconds;
}

// Prints the running copy's answer; the result is the process status.
int callRunningInstance(const IntentCall& intent, int timeoutMs)
{
    const RecordingIntentsBus::CallResult answer = RecordingIntentsBus::call(intent.method, intent.arguments, timeoutMs);
    if (answer.error) {
        printError(*answer.error);
        return 1;
    }
    QStringList parts;
    for (const QVariant& value : answer.values)
        parts << value.toString();
    printLine(stdout, parts.join(QStringLiteral(": ")));
    return 0;
}

} // namespace

void printLine(FILE* stream, const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void printError(const QString& text)
{
    // What the user typed (or another program said) is echoed in some errors: its control
    // characters are left out, so none reaches the terminal as a command of its own.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c.category() != QChar::Other_Control)
            shown += c;
    }
    printLine(stderr, QStringLiteral("Tavimo: ") + shown);
}

std::variant<CommandLine, int> parseCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const Options options(parser);
    CommandLine result;
    // Usage errors are told apart from failures (status 2), before any display or home is needed.
    if (!parser.parse(withoutToolkitOptions(arguments, &result.platform))) {
        printError(parser.errorText() + QStringLiteral(" (see --help)"));
        return 2;
    }
    // A repeated option would silently take its last value.
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        if (seen.contains(name)) {
            printError(QStringLiteral("option '%1' is given more than once (see --help)").arg(name));
            return 2;
        }
        seen << name;
    }
    if (parser.isSet(options.help) || parser.isSet(options.version)) {
        // Help and version need no display either: a plain application prints them and exits.
        QCoreApplication core(argc, argv);
        parser.process(core);
        return 0;
    }
    const auto intent = parseIntent(parser, options);
    const auto recordSeconds = intent ? parseRecordFor(parser, options) : std::nullopt;
    if (!intent || !recordSeconds)
        return 2;
    for (const QCommandLineOption* option : {&options.settings, &options.recordings, &options.exportDiagnostics})
        if (parser.isSet(*option))
            result.menuCommands << QStringLiteral("--") + option->names().constFirst();
    if (!result.menuCommands.isEmpty() && (*intent || *recordSeconds)) {
        printError(QStringLiteral("--settings, --recordings and --export-diagnostics go without the recording switches"));
        return 2;
    }
    result.intent = *intent;
    result.recordSeconds = *recordSeconds;
    result.quitAfterLaunch = parser.isSet(options.quitAfterLaunch);
    result.launchedAtLogin = parser.isSet(options.launchedAtLogin);
    for (const QString& argument : parser.positionalArguments())
        if (argument.startsWith(BundleInfo::urlScheme() + QLatin1Char(':')))
            result.links << argument;
    return result;
}

std::optional<int> forwardToRunningInstance(const CommandLine& commandLine)
{
    if (!commandLine.intent && !commandLine.recordSeconds)
        return std::nullopt;
    if (!RecordingIntentsBus::isServiceRunning())
        return std::nullopt;
    if (commandLine.intent)
        return callRunningInstance(*commandLine.intent, intentTimeoutMs);
    const double seconds = *commandLine.recordSeconds;
    const int limit = int(std::min<double>(INT_MAX, seconds * 1000 + startLimit.count() * 1000.0 + stopLimit.count() * 1000.0));
    return callRunningInstance(IntentCall{QStringLiteral("RecordFor"), {seconds}}, limit);
}

std::optional<int> answerWithoutRunningInstance(const IntentCall& intent)
{
    if (intent.method == QLatin1String("StartRecording"))
        return std::nullopt;
    // Nothing runs, so nothing records.
    if (intent.method == QLatin1String("GetRecordingStatus")) {
        printLine(stdout, QStringLiteral("idle: Not recording."));
        return 0;
    }
    printError(QStringLiteral("No recording is in progress."));
    return 1;
}

void postToSelf(const IntentCall& intent)
{
    RecordingIntentsBus::post(intent.method, intent.arguments, intentTimeoutMs);
}

} // namespace orvel::app
