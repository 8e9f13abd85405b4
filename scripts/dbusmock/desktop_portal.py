'''The desktop portal's Settings interface with the appearance's colour scheme only.

Parameters: {"color-scheme": n} to start with (0 no preference, 1 dark, 2 light; 0 when left out);
{"save-file-answer": "file:///..."} adds the FileChooser interface, whose SaveFile answers that
URI at once ("" answers as a user who cancelled).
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
    if 'save-file-answer' in parameters:
        mock.save_file_answer = str(parameters['save-file-answer'])
        mock.AddProperties('org.freedesktop.portal.FileChooser', {'version': dbus.UInt32(3)})
        # The answer goes out on a request object named by the caller's token, before the reply,
        # as a portal whose user answered at once would send it.
        mock.AddMethod('org.freedesktop.portal.FileChooser', 'SaveFile', 'ssa{sv}', 'o', '''token = str(args[2].get("handle_token", "request"))
path = "/org/freedesktop/portal/desktop/request/caller/" + token
if path not in objects:
    self.AddObject(path, "org.freedesktop.portal.Request", {}, [])
if self.save_file_answer:
    answer = (dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([self.save_file_answer], signature="s")}, signature="sv"))
else:
    answer = (dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
objects[path].EmitSignal("org.freedesktop.portal.Request", "Response", "ua{sv}", answer)
ret = dbus.ObjectPath(path)
''')
