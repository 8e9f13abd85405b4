'''A StatusNotifierWatcher that reports a registered host, so tray icons choose StatusNotifierItem.

Registered items are listed in RegisteredStatusNotifierItems as the names they registered with.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '', '''items = list(self.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"))
if args[0] not in items:
    items.append(args[0])
self.Set("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", dbus.Array(items, signature="s"))
self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", [args[0]])
'''),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
