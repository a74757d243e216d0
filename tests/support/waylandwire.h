#pragma once
// Wayland events as a compositor sends them, built byte by byte for the tests of the globals
// codec and of the round that asks a compositor: in this machine's byte order, each message its
// object id, a word with its size (header included) above its opcode, then its arguments. No
// state; any thread.

#include <QByteArray>
#include <QtGlobal>

namespace km::test::wayland {

inline QByteArray word(quint32 value) { return QByteArray(reinterpret_cast<const char *>(&value), sizeof value); }

// A string argument: the length given (counting the NUL), the bytes as given, padding to a
// whole word. A test that wants the NUL writes it.
inline QByteArray text(const QByteArray &bytes, quint32 length)
{
    QByteArray out = word(length) + bytes;
    while (out.size() % 4 != 0)
        out += '\0';
    return out;
}
inline QByteArray text(const QByteArray &value) { return text(value + '\0', quint32(value.size() + 1)); }

// A message; size is the header's size field, the true one unless given.
inline QByteArray message(quint32 object, quint16 opcode, const QByteArray &arguments, int size = -1)
{
    const quint32 length = size < 0 ? quint32(8 + arguments.size()) : quint32(size);
    return word(object) + word((length << 16) | opcode) + arguments;
}

// wl_registry (object 2): global, global_remove.
inline QByteArray global(quint32 name, const QByteArray &interface, quint32 version)
{
    return message(2, 0, word(name) + text(interface) + word(version));
}
inline QByteArray globalRemove(quint32 name) { return message(2, 1, word(name)); }
// wl_callback (object 3): done.
inline QByteArray done() { return message(3, 0, word(7)); }
// wl_display (object 1): delete_id, error.
inline QByteArray deleteId(quint32 id) { return message(1, 1, word(id)); }
inline QByteArray error(quint32 object, quint32 code, const QByteArray &why)
{
    return message(1, 0, word(object) + word(code) + text(why));
}

// What a headless weston says: some of its globals (a text-input manager among them), no seat,
// the callback, and the callback's id given back.
inline QByteArray westonLike()
{
    return global(1, "wl_compositor", 4) + global(10, "wl_shm", 1) + global(12, "wl_output", 3)
        + global(14, "zwp_text_input_manager_v1", 1) + global(15, "xdg_wm_base", 3) + done() + deleteId(3);
}

} // namespace km::test::wayland
