/*
 * Lets a test find, read and operate the accessible objects of a program over D-Bus. Bus::connect
 * gets the address of the accessibility bus from the session bus and opens a connection to it;
 * applications() then gives the top objects, from which children() and the searches walk down. A
 * Node is just an address, so reading anything about it is a new blocking call, and the answer may
 * differ from one call to the next. The functions at the end combine these calls for common test
 * needs.
 */
#pragma once

// What a screen reader reads of a running program: the accessibility bus (AT-SPI over D-Bus) as
// the desktop's assistive technology walks it. Needs the "a11y" service of scripts/with-services.sh.

#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvel::test::atspi {

// One accessible object: the bus name of the program that serves it and its object path.
struct Node {
    QString service;
    QString path;
    // Covers both forms of "no object": a default Node, which the lookups here return when nothing
    // matches, and the special null path that AT-SPI itself uses in replies.
    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
    // Both parts are needed, since two programs can use the same object path.
    friend bool operator==(const Node& a, const Node& b) { return a.service == b.service && a.path == b.path; }
};

// Holds one connection and no cached objects. QDBusConnection is a handle, so copies of a Bus talk
// over the same connection.
class Bus {
public:
    // The accessibility bus of the session, or none when no bus launcher runs.
    static std::optional<Bus> connect()
    {
        // The accessibility bus is separate from the session bus and its address isn't fixed, so
        // it has to be asked for first.
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
        if (!address.isValid() || address.value().isEmpty())
            return std::nullopt;
        // Qt keeps connections by name and returns the existing one when a name is used again.
        // Counting up gives each connect() a connection of its own.
        static int serial = 0;
        QDBusConnection connection =
            QDBusConnection::connectToBus(address.value(), QStringLiteral("orvel-test-a11y-%1").arg(++serial));
        if (!connection.isConnected())
            return std::nullopt;
        return Bus(connection);
    }

    // The programs registered with the desktop's registry.
    QList<Node> applications() const
    {
        // The registry's root object has the registered programs as its children, so the ordinary
        // child query lists them.
        return children(Node{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
    }
    // The registered program of that name (a Qt program registers under its application name).
    Node application(const QString& name) const
    {
        // Takes the first match. When several programs share a name, the overload by process id
        // tells them apart.
        for (const Node& app : applications())
            if (this->name(app) == name)
                return app;
        return {};
    }

    // The registered program of that process.
    Node application(qint64 pid) const
    {
        for (const Node& app : applications()) {
            // The question goes to the bus daemon, not to the program: the daemon knows which
            // process owns each connection. It is sent on the accessibility bus, because
            // app.service is a name on that bus.
            QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                              QStringLiteral("org.freedesktop.DBus"),
                                                              QStringLiteral("GetConnectionUnixProcessID"));
            ask << app.service;
            const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 5000);
            if (!reply.arguments().isEmpty() && reply.arguments().first().toLongLong() == pid)
                return app;
        }
        return {};
    }

    QList<Node> children(const Node& node) const
    {
        QList<Node> out;
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        // The reply is an array of (service, path) structures, which Qt hands over undecoded. Each
        // readNode consumes one element, and that is what moves the loop towards atEnd().
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd())
            out << readNode(list);
        list.endArray();
        return out;
    }
    Node parent(const Node& node) const
    {
        const QVariant value = property(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Parent"));
        // When the property can't be read the variant is invalid and doesn't convert, so the
        // result is a null Node.
        if (!value.canConvert<QDBusArgument>())
            return {};
        return readNode(value.value<QDBusArgument>());
    }
    QString name(const Node& node) const
    {
        return property(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")).toString();
    }
    QString description(const Node& node) const
    {
        return property(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Description")).toString();
    }
    int childCount(const Node& node) const
    {
        // A failed read also gives 0, so 0 alone doesn't prove that the object has no children.
        return property(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("ChildCount")).toInt();
    }
    // The role as the bus names it ("push button", "list", "list item", "filler"…).
    QString role(const Node& node) const
    {
        // The role name is a method on the bus, not a property, so it goes through call().
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }
    // The object's state bits (AtspiStateType numbers), as a set of positions.
    QList<int> states(const Node& node) const
    {
        QList<int> set;
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.arguments().isEmpty())
            return set;
        QList<uint> words;
        const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            uint word = 0;
            array >> word;
            words << word;
        }
        array.endArray();
        // The state set arrives as 32-bit words, lowest positions first. Bit 25 of word 0 is state
        // 25, and bit 3 of word 1 is 1 * 32 + 3 = 35.
        for (int i = 0; i < words.size(); ++i)
            for (int bit = 0; bit < 32; ++bit)
                if (words[i] & (1u << bit))
                    set << i * 32 + bit;
        return set;
    }
    // These are positions as returned by states(), not bit masks: test them with contains().
    static constexpr int stateChecked = 4;    // ATSPI_STATE_CHECKED
    static constexpr int stateSelected = 23;  // ATSPI_STATE_SELECTED
    static constexpr int stateShowing = 25;   // ATSPI_STATE_SHOWING
    static constexpr int stateVisible = 30;   // ATSPI_STATE_VISIBLE
    bool isShowing(const Node& node) const { return states(node).contains(stateShowing); }

    // Where the object is on the screen.
    QRect extents(const Node& node) const
    {
        // Built by hand because call() sends no arguments and GetExtents needs one.
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
                                                          QStringLiteral("GetExtents"));
        // Must be unsigned: D-Bus arguments are typed, and a plain int would be sent as a
        // different type.
        ask << uint(0);  // ATSPI_COORD_TYPE_SCREEN
        const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 5000);
        if (reply.arguments().isEmpty())
            return {};
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        // The four numbers are wrapped in one structure, which has to be opened before they can be
        // read.
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        return QRect(x, y, w, h);
    }
    QStringList actions(const Node& node) const
    {
        QStringList names;
        // An object without the Action interface gives 0 here, so the list stays empty.
        const int count = property(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions")).toInt();
        for (int i = 0; i < count; ++i) {
            QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                                              QStringLiteral("GetName"));
            ask << i;
            const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 5000);
            // An empty reply still adds an entry. Positions in this list must equal the action
            // numbers on the bus, because doAction sends the position it finds here.
            names << (reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString());
        }
        return names;
    }
    // Runs the named action ("Press", "Toggle"…) as a screen reader's user would.
    bool doAction(const Node& node, const QString& action) const
    {
        // The name must match exactly, including case. An unknown name gives -1, and nothing is
        // sent.
        const int index = int(actions(node).indexOf(action));
        if (index < 0)
            return false;
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                                          QStringLiteral("DoAction"));
        ask << index;
        const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 5000);
        // This is the program's own answer to the request; a test that needs the effect has to
        // check for it separately.
        return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
    }

    // Every object below root (depth first, root excluded) that matches.
    QList<Node> findAll(const Node& root, const std::function<bool(const Node&)>& matches, int depth = 40) const
    {
        QList<Node> found;
        // Bounds the recursion, since the tree belongs to another program and can change during
        // the walk. A depth of 1 looks at direct children only.
        if (depth <= 0)
            return found;
        for (const Node& child : children(root)) {
            if (child.isNull())
                continue;
            if (matches(child))
                found << child;
            // Goes below matching objects too, so nested matches are all found. Each visited
            // object costs at least one round trip, plus whatever matches() asks.
            found << findAll(child, matches, depth - 1);
        }
        return found;
    }
    // The first object below root with that name (and role, when given).
    Node find(const Node& root, const QString& name, const QString& role = {}) const
    {
        // The whole tree is searched before the first match is taken, so a small root makes this
        // much quicker. The role is asked for only when the name fits, which saves a call for the
        // other objects.
        const QList<Node> all = findAll(root, [&](const Node& n) {
            return this->name(n) == name && (role.isEmpty() || this->role(n) == role);
        });
        // value(0) gives a null Node when the list is empty.
        return all.value(0);
    }

private:
    // Private, so a Bus comes from connect(), which has checked that the connection is up.
    explicit Bus(QDBusConnection connection) : m_connection(std::move(connection)) {}

    static Node readNode(const QDBusArgument& argument)
    {
        Node node;
        // D-Bus object paths are a type of their own, not strings, so the path is read as one and
        // converted afterwards.
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> node.service >> path;
        argument.endStructure();
        node.path = path.path();
        return node;
    }
    // For methods without arguments. The wait doesn't run the caller's event loop, so a program
    // that doesn't answer holds the test for up to 5 seconds per call.
    QDBusMessage call(const Node& node, const QString& interface, const QString& method) const
    {
        return m_connection.call(QDBusMessage::createMethodCall(node.service, node.path, interface, method), QDBus::Block,
                                 5000);
    }
    QVariant property(const Node& node, const QString& interface, const QString& name) const
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        ask << interface << name;
        const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get wraps the value in a variant of its own, which is unwrapped here. On failure the
        // caller gets an invalid QVariant, which reads as an empty string or 0.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QDBusConnection m_connection;
};

// The shown check box (a switch, not the label beside it) of that name, once it shows; null when
// none shows within the minute.
inline Node shownCheckBox(const Bus& bus, const Node& program, const QString& name)
{
    Node found;
    // Searches the tree again on each try, because the object may not exist yet or may still be
    // hidden. found is overwritten every time, so after a timeout it holds the null result of the
    // last try.
    waitUntil([&] {
        // Ordered by how much each test rules out: the name first, then the role and state calls
        // for the few objects left.
        found = bus.findAll(program, [&](const Node& n) {
                       return bus.name(n) == name && bus.role(n) == QStringLiteral("check box") && bus.isShowing(n);
                   }).value(0);
        return !found.isNull();
    }, std::chrono::seconds(60));
    return found;
}

// What the bus says of the objects whose name holds that text (for a failure's message).
inline QString describe(const Bus& bus, const Node& program, const QString& name)
{
    QStringList out;
    // Matches part of the name, unlike the exact searches above, so a failure message also lists
    // near misses.
    for (const Node& n : bus.findAll(program, [&](const Node& n) { return bus.name(n).contains(name); })) {
        const QRect at = bus.extents(n);
        QStringList states;
        for (const int s : bus.states(n))
            states << QString::number(s);
        // One entry reads, for example, "Mute (check box) at 10,20 40x24 states 4,25,30", where
        // the last numbers are the positions from states().
        out << QStringLiteral("%1 (%2) at %3,%4 %5x%6 states %7")
                   .arg(bus.name(n), bus.role(n))
                   .arg(at.x())
                   .arg(at.y())
                   .arg(at.width())
                   .arg(at.height())
                   .arg(states.join(QLatin1Char(',')));
    }
    return out.join(QStringLiteral("; "));
}

} // namespace orvel::test::atspi
