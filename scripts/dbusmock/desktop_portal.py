'''The desktop portal's Settings interface with the appearance's colour scheme only.

Parameters: {"color-scheme": n} to start with (0 no preference, 1 dark, 2 light; 0 when left out).
SetColorScheme(u) on com.tavimo.test.DesktopPortal switches it the way a desktop does: the value
changes and SettingChanged is emitted.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

TEST_IFACE = 'com.tavimo.test.DesktopPortal'


def load(mock, parameters):
    mock.color_scheme = int(parameters.get('color-scheme', 0))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(2)})
    mock.AddMethods(MAIN_IFACE, [
        # Read answers the value inside a second variant, as the portal does.
        ('Read', 'ss', 'v', '''if args[0] != "org.freedesktop.appearance" or args[1] != "color-scheme":
    raise dbus.exceptions.DBusException("Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
ret = dbus.UInt32(self.color_scheme, variant_level=2)
'''),
        ('ReadOne', 'ss', 'v', '''if args[0] != "org.freedesktop.appearance" or args[1] != "color-scheme":
    raise dbus.exceptions.DBusException("Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
ret = dbus.UInt32(self.color_scheme)
'''),
        ('ReadAll', 'as', 'a{sa{sv}}', '''ret = dbus.Dictionary({"org.freedesktop.appearance": dbus.Dictionary({"color-scheme": dbus.UInt32(self.color_scheme, variant_level=1)}, signature="sv")}, signature="sa{sv}")
'''),
    ])
    mock.AddMethod(TEST_IFACE, 'SetColorScheme', 'u', '', '''self.color_scheme = int(args[0])
self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv", ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(args[0], variant_level=1)])
''')
