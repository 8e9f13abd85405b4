/*
 * Each call looks up the toolkit's X connection afresh, sends its request and waits for the
 * server's answer, which resultOf turns into a Result; queries hand back an optional, a list or a
 * bool instead. Only ungrabPointer sends without waiting. The one state kept here is the
 * pointer-grab flag, set by a successful grabPointer, cleared by ungrabPointer and read by
 * holdsPointerGrab. Input and bounding shapes share one rectangle conversion, and replies are held
 * in pointers that release them with free, because xcb allocates them with malloc.
 */
#include "platform/x11/X11WindowStack.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <xcb/shape.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvel {

namespace {

// Atomic because holdsPointerGrab may be called from any thread. The flag follows grabPointer and
// ungrabPointer alone; the server is not asked when it is read.
std::atomic<bool>& pointerGrabHeld()
{
    static std::atomic<bool> held { false };
    return held;
}


// Takes ownership of the error, so the caller must not use or free it afterwards. Null means that
// the checked request succeeded.
X11WindowStack::Result resultOf(xcb_generic_error_t* error)
{
    if (!error)
        return X11WindowStack::Result::done;
    // Read before the free below, which ends the error's life.
    const uint8_t code = error->error_code;
    std::free(error);
    // XCB_WINDOW is the protocol's BadWindow error code, not a window type. Any other code, such
    // as BadMatch for a wrong sibling, counts as failed.
    return code == XCB_WINDOW ? X11WindowStack::Result::windowGone : X11WindowStack::Result::failed;
}

int defaultScreenNumber()
{
    // Qt connects to $DISPLAY; its screen number follows the dot.
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string text(display);
    // The search for the dot starts at the last colon, so dots in a host name are skipped:
    // "my.host:0" has none after the colon and gives 0, while "my.host:10.1" gives 1.
    const auto colon = text.rfind(':');
    const auto dot = text.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
}

// Null before the application object exists and on any platform plugin other than X11. The
// connection belongs to Qt and must not be closed here.
xcb_connection_t* connection()
{
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root()
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_WINDOW_NONE;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Screens can only be reached by stepping through the list: ":0.1" steps once. A number past
    // the last screen uses up the iterator, rem becomes 0 and the result is no window.
    for (int i = defaultScreenNumber(); i > 0 && it.rem; --i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

X11WindowStack::Result X11WindowStack::setInputPassThrough(WId window, bool passThrough)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    // Setting the shape to zero rectangles leaves no place that takes input. Setting a mask of no
    // pixmap removes the shape altogether, which brings back the default region; the two are
    // opposites.
    xcb_void_cookie_t cookie = passThrough
        ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                                       0, 0, nullptr)
        : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
    return resultOf(xcb_request_check(c, cookie));
}

namespace {
// Empty rectangles are dropped before the narrowing casts, since a width of -5 would become 65531
// in an unsigned 16-bit field. Coordinates and sizes must fit the protocol's 16 bits.
std::vector<xcb_rectangle_t> xcbRectangles(const std::vector<QRect>& rects)
{
    std::vector<xcb_rectangle_t> list;
    list.reserve(rects.size());
    for (const QRect& r : rects)
        if (!r.isEmpty())
            list.push_back(xcb_rectangle_t{int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    return list;
}
} // namespace

// Replaces the former region rather than adding to it. With no rectangles, or only empty ones, the
// whole window lets clicks through, as setInputPassThrough(window, true) does.
X11WindowStack::Result X11WindowStack::setInputRegion(WId window, const std::vector<QRect>& rects)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    const std::vector<xcb_rectangle_t> list = xcbRectangles(rects);
    return resultOf(xcb_request_check(
        c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                                        0, uint32_t(list.size()), list.data())));
}

X11WindowStack::Result X11WindowStack::setBoundingRegion(WId window,
                                                         const std::optional<std::vector<QRect>>& rects)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    // None and an empty list differ: none removes the shape and shows the whole window, an empty
    // list leaves nothing of it visible.
    if (!rects)
        return resultOf(xcb_request_check(
            c, xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE)));
    const std::vector<xcb_rectangle_t> list = xcbRectangles(*rects);
    return resultOf(xcb_request_check(
        c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window,
                                        0, 0, uint32_t(list.size()), list.data())));
}

// Climbs from parent to parent until the next one is the root. For a client inside a frame, the
// first query yields the frame and the second finds the root above it, so the frame is returned.
// Each level costs a round trip.
std::optional<quint32> X11WindowStack::frameOf(WId client, Result* result)
{
    xcb_connection_t* c = connection();
    auto report = [result](Result r) {
        if (result)
            *result = r;
    };
    if (!c) {
        report(Result::unavailable);
        return std::nullopt;
    }
    xcb_window_t current = client;
    // The bound ends the climb after 16 levels; a deeper nesting reports failed.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, current), &error), &std::free);
        if (!tree) {
            report(resultOf(error));
            return std::nullopt;
        }
        // The root itself has no parent, so asking for the root returns the root.
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            report(Result::done);
            return current;
        }
        current = tree->parent;
    }
    report(Result::failed);
    return std::nullopt;
}

X11WindowStack::Result X11WindowStack::stackAbove(WId window, WId sibling)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    // The values must follow the order of the mask's bits, lowest first: sibling, then stack mode.
    // The server reads them by position. Here windowGone can mean either of the two windows.
    const uint32_t values[] = {uint32_t(sibling), XCB_STACK_MODE_ABOVE};
    return resultOf(xcb_request_check(
        c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values)));
}

X11WindowStack::Result X11WindowStack::stackBelow(WId window, WId sibling)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    const uint32_t values[] = {uint32_t(sibling), XCB_STACK_MODE_BELOW};
    return resultOf(xcb_request_check(
        c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values)));
}

X11WindowStack::Result X11WindowStack::raise(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    // Without a sibling in the mask, the mode applies to all siblings, so the window goes on top
    // of them.
    const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    return resultOf(
        xcb_request_check(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, values)));
}

std::vector<quint32> X11WindowStack::stackingOrder()
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr), &std::free);
    if (!tree)
        return {};
    // The children lie inside the reply's own memory, so they are copied out before it is freed.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

X11WindowStack::Result X11WindowStack::grabPointer(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return Result::unavailable;
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION
        | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    xcb_generic_error_t* error = nullptr;
    // The 1 asks for owner events, which lets this program's other windows keep their own. Both
    // modes are asynchronous, so pointer and keyboard events keep flowing during the grab. The
    // pointer is not confined and its cursor is unchanged.
    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)> reply(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 1, window, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
                               &error),
        &std::free);
    if (!reply)
        return resultOf(error);
    // A reply alone is not success: the server also answers when another client holds the grab or
    // the window is not viewable. Those cases give failed and leave the flag as it was.
    const bool grabbed = reply->status == XCB_GRAB_STATUS_SUCCESS;
    if (grabbed)
        pointerGrabHeld().store(true);
    return grabbed ? Result::done : Result::failed;
}

void X11WindowStack::ungrabPointer()
{
    if (xcb_connection_t* c = connection()) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        // No reply is awaited, so without the flush the request could stay in the output buffer
        // and the grab would last on.
        xcb_flush(c);
    }
    pointerGrabHeld().store(false);
}

bool X11WindowStack::holdsPointerGrab()
{
    return pointerGrabHeld().load();
}

bool X11WindowStack::hasCompositingManager()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // The selection is named per screen: _NET_WM_CM_S0 for screen 0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(defaultScreenNumber());
    // The 0 lets the server create a missing atom, so a name nobody has used still gives a valid
    // atom, and the query below simply finds no owner.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr), &std::free);
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<int> X11WindowStack::inputRectangleCount(WId window)
{
    const auto region = inputRegion(window);
    if (!region)
        return std::nullopt;
    return int(region->size());
}

// None means that the query failed; an empty list is a real answer, the region of a window that
// lets all clicks through. The server returns the region in its own division, so overlapping
// rectangles need not come back as they were set.
std::optional<std::vector<QRect>> X11WindowStack::inputRegion(WId window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    std::unique_ptr<xcb_shape_get_rectangles_reply_t, decltype(&std::free)> reply(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr),
        &std::free);
    if (!reply)
        return std::nullopt;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    std::vector<QRect> rects;
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(reply.get()); i < n; ++i)
        rects.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
    return rects;
}

} // namespace orvel
