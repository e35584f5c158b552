// Time, events and timers, the console, and the small boot services.
//
// Time moves only when the program waits: Stall advances it, and
// WaitForEvent jumps to the moment the first awaited event is signalled (a
// timer's deadline or a key press).
#include <cstring>

#include "tests/simfw/simfw_state.h"

namespace simfw {

namespace {

using event = firmware::state::event;

// The simulated clock, the timer deadlines and the stall total are kept in 100 ns ticks, the unit
// in which UEFI states SetTimer's trigger. A trigger is therefore added to the clock as it is,
// while Stall's argument and key times are multiplied first: Stall(50) moves the clock by 500
// ticks.
constexpr UINT64 ticks_per_microsecond = 10;

// The key event lives outside s.events, so it needs its own test. An unknown or closed handle
// gives null, which the services turn into EFI_INVALID_PARAMETER.
event* find_event(firmware::state& s, EFI_EVENT handle)
{
    if (handle == s.key_event.get()) {
        return s.key_event.get();
    }
    auto found = s.events.find(handle);
    return found == s.events.end() ? nullptr : found->second.get();
}

// Only the front of the queue counts: a key with a late time holds back the keys queued behind it,
// even those with an earlier time.
bool key_ready(const firmware::state& s)
{
    return !s.keys.empty() && s.keys.front().at_microseconds * ticks_per_microsecond <= s.now;
}

// The key event's own signalled flag is never consulted; its state follows from the key queue, so
// it stays signalled until ReadKeyStroke takes the key.
bool is_signalled(const firmware::state& s, const event* e)
{
    return e == s.key_event.get() ? key_ready(s) : e->signalled;
}

// The notify function runs at once, inside the service that caused the signal. It may close its
// own event, so neither this function nor its callers may touch e after notify returns.
void signal(EFI_EVENT handle, event& e)
{
    e.signalled = true;
    if ((e.type & EVT_NOTIFY_SIGNAL) != 0 && e.notify != nullptr) {
        e.notify(handle, e.context);
    }
}

EFI_STATUS create(firmware::state& s, UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                  void* context, EFI_EVENT* result)
{
    if (result == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    bool wait = (type & EVT_NOTIFY_WAIT) != 0;
    bool notify_signal = (type & EVT_NOTIFY_SIGNAL) != 0;
    // The two notify kinds exclude each other, and either one needs a function. A plain EVT_TIMER
    // event passes with a null notify.
    if ((wait && notify_signal) || ((wait || notify_signal) && notify == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    auto e = std::make_unique<event>();
    e->type = type;
    e->tpl = tpl;
    e->notify = notify;
    e->context = context;
    // The handle is the address of the event object. Moving the unique_ptr into the map leaves the
    // object where it is, so the handle holds until CloseEvent erases the entry.
    EFI_EVENT handle = e.get();
    s.events[handle] = std::move(e);
    *result = handle;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context,
                               EFI_EVENT* result)
{
    SIMFW_ENTER("CreateEvent");
    return create(s, type, tpl, notify, context, result);
}

EFI_STATUS EFIAPI create_event_ex(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                  const void* context, const EFI_GUID*, EFI_EVENT* result)
{
    SIMFW_ENTER("CreateEventEx");
    // CreateEventEx takes a const context while the notify function takes a plain pointer; the
    // cast only bridges the two signatures.
    return create(s, type, tpl, notify, const_cast<void*>(context), result);
}

EFI_STATUS EFIAPI set_timer(EFI_EVENT handle, EFI_TIMER_DELAY type, UINT64 trigger)
{
    SIMFW_ENTER("SetTimer");
    event* e = find_event(s, handle);
    if (e == nullptr || e == s.key_event.get() || (e->type & EVT_TIMER) == 0) {
        return EFI_INVALID_PARAMETER;
    }
    switch (type) {
    case TimerCancel:
        // The period may stay as it is: advance_clock passes over events without a deadline, and
        // both ways of arming overwrite the period.
        e->deadline.reset();
        return EFI_SUCCESS;
    case TimerRelative:
        // A trigger of 0 makes the deadline equal to the present time. The timer then fires on the
        // next advance of the clock, even by Stall(0), and not within SetTimer.
        e->deadline = s.now + trigger;
        e->period = 0;
        return EFI_SUCCESS;
    case TimerPeriodic:
        // A period of 0 means one-shot to advance_clock, so a periodic trigger of 0 becomes the
        // shortest period, one tick.
        e->deadline = s.now + (trigger == 0 ? 1 : trigger);
        e->period = trigger == 0 ? 1 : trigger;
        return EFI_SUCCESS;
    default:
        return EFI_INVALID_PARAMETER;
    }
}

// Each round first looks for a signalled event, the lowest index winning, and otherwise moves the
// clock to the earliest moment at which an awaited event is due, then looks again.
EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT* handles, UINTN* index)
{
    SIMFW_ENTER("WaitForEvent");
    if (count == 0 || handles == nullptr || index == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (;;) {
        for (UINTN i = 0; i < count; ++i) {
            event* e = find_event(s, handles[i]);
            // The handles are checked anew in each round, because a notify function run by
            // advance_clock may have closed one. The search for the next moment below relies on
            // this check and uses find_event's result without a null test.
            if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) {
                *index = i;
                return EFI_INVALID_PARAMETER;
            }
            if (is_signalled(s, e)) {
                // This consumes the signal of an ordinary event. For the key event it changes
                // nothing: a second wait returns at once until the key is read.
                e->signalled = false;
                *index = i;
                return EFI_SUCCESS;
            }
        }
        std::optional<UINT64> next;
        for (UINTN i = 0; i < count; ++i) {
            event* e = find_event(s, handles[i]);
            std::optional<UINT64> when = e->deadline;
            // A key that is already available ended the wait above, so this one lies in the
            // future: a key at 300 microseconds gives tick 3000.
            if (e == s.key_event.get() && !s.keys.empty()) {
                when = s.keys.front().at_microseconds * ticks_per_microsecond;
            }
            if (when && (!next || *when < *next)) {
                next = when;
            }
        }
        // No awaited timer is armed and no awaited key is queued, so the clock has nowhere to
        // jump. The wait returns an error rather than looping forever, and the test finds the
        // violation.
        if (!next) {
            s.violation("WaitForEvent on events that nothing will signal");
            return EFI_DEVICE_ERROR;
        }
        // The clock may have to stay where it is, as for a timer armed with trigger 0, but
        // advance_clock must still run to signal it.
        s.advance_clock(*next > s.now ? *next : s.now);
    }
}

EFI_STATUS EFIAPI signal_event(EFI_EVENT handle)
{
    SIMFW_ENTER("SignalEvent");
    event* e = find_event(s, handle);
    if (e == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    signal(handle, *e);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI close_event(EFI_EVENT handle)
{
    SIMFW_ENTER("CloseEvent");
    // Erasing the event also drops its pending deadline. The key event is not in this map, so a
    // program cannot close it.
    if (s.events.erase(handle) == 0) {
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

// Checking does not move the clock. A program that polls a timer has to call Stall or WaitForEvent
// between checks, or the deadline never comes.
EFI_STATUS EFIAPI check_event(EFI_EVENT handle)
{
    SIMFW_ENTER("CheckEvent");
    event* e = find_event(s, handle);
    if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (!is_signalled(s, e)) {
        return EFI_NOT_READY;
    }
    e->signalled = false;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI stall(UINTN microseconds)
{
    SIMFW_ENTER("Stall");
    // Widened before multiplying, since UINTN has 32 bits in an -m32 build: 500,000,000
    // microseconds are 5,000,000,000 ticks, more than 32 bits hold.
    UINT64 ticks = UINT64(microseconds) * ticks_per_microsecond;
    // Timers due within the stall fire during it, in order of their deadlines.
    s.advance_clock(s.now + ticks);
    s.stalled += ticks;
    return EFI_SUCCESS;
}

// RaiseTPL returns the old level and has no status, so the answer of enter() is dropped: the call
// is counted, but an injected failure has no effect.
EFI_TPL EFIAPI raise_tpl(EFI_TPL tpl)
{
    firmware::state& s = current().inner();
    current().enter("RaiseTPL");
    EFI_TPL old = s.tpl;
    if (tpl < old) {
        s.violation("RaiseTPL to a lower level");
    }
    s.tpl = tpl;
    return old;
}

void EFIAPI restore_tpl(EFI_TPL tpl)
{
    SIMFW_ENTER_VOID("RestoreTPL");
    s.tpl = tpl;
}

EFI_STATUS EFIAPI get_next_monotonic_count(UINT64* count)
{
    SIMFW_ENTER("GetNextMonotonicCount");
    if (count == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *count = s.monotonic++;
    return EFI_SUCCESS;
}

// No watchdog is armed; a test sees the request only as a recorded call.
EFI_STATUS EFIAPI set_watchdog_timer(UINTN, UINT64, UINTN, CHAR16*)
{
    SIMFW_ENTER("SetWatchdogTimer");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI calculate_crc32(void* data, UINTN bytes, UINT32* crc)
{
    SIMFW_ENTER("CalculateCrc32");
    if (data == nullptr || bytes == 0 || crc == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *crc = crc32(data, bytes);
    return EFI_SUCCESS;
}

void EFIAPI copy_mem(void* destination, void* source, UINTN bytes)
{
    SIMFW_ENTER_VOID("CopyMem");
    // UEFI lets the two buffers of CopyMem overlap, which memcpy would not.
    std::memmove(destination, source, bytes);
}

void EFIAPI set_mem(void* buffer, UINTN bytes, UINT8 value)
{
    SIMFW_ENTER_VOID("SetMem");
    std::memset(buffer, value, bytes);
}

// The console: output is recorded call by call; input comes from the keys
// a test presses.

firmware::state& console_state(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, EFI_STATUS* status)
{
    firmware::state& s = current().inner();
    *status = self == &s.console_out ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    return s;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text)
{
    SIMFW_ENTER("OutputString");
    EFI_STATUS status;
    // Only the status matters here: it tells whether self is this firmware's own output protocol.
    console_state(self, &status);
    if (status != EFI_SUCCESS || text == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // The text is copied up to its terminator, one entry per call, so the program may reuse its
    // buffer afterwards.
    s.console_calls.emplace_back(text);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI test_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16*)
{
    SIMFW_ENTER("TestString");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN)
{
    // Input and output resets share this service name, so their calls are counted together when a
    // failure is injected on the Nth one.
    SIMFW_ENTER("Reset");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI query_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns,
                             UINTN* rows)
{
    SIMFW_ENTER("QueryMode");
    // Mode 0 is the single mode, in agreement with the MaxMode of 1 that install_console sets.
    if (mode != 0) {
        return EFI_UNSUPPORTED;
    }
    *columns = 80;
    *rows = 25;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode)
{
    SIMFW_ENTER("SetMode");
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI set_attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN attribute)
{
    SIMFW_ENTER("SetAttribute");
    s.console_mode.Attribute = INT32(attribute);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI clear_screen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*)
{
    SIMFW_ENTER("ClearScreen");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_cursor_position(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN column, UINTN row)
{
    SIMFW_ENTER("SetCursorPosition");
    s.console_mode.CursorColumn = INT32(column);
    s.console_mode.CursorRow = INT32(row);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI enable_cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN visible)
{
    SIMFW_ENTER("EnableCursor");
    s.console_mode.CursorVisible = visible;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI input_reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN)
{
    SIMFW_ENTER("Reset");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key)
{
    SIMFW_ENTER("ReadKeyStroke");
    if (self != &s.console_in || key == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (!key_ready(s)) {
        return EFI_NOT_READY;
    }
    *key = s.keys.front().key;
    // Removing the key is what ends the key event's signalled state; the next key in the queue may
    // set it again at once.
    s.keys.pop_front();
    return EFI_SUCCESS;
}

// The GUIDs of the two console protocols, for the console's handle.
constexpr EFI_GUID simple_text_input_guid = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID simple_text_output_guid = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

}  // namespace

// Fires each timer due up to the given time, earliest first, with the clock standing at that
// timer's deadline while its notify function runs. A periodic timer of 100 ticks armed at 0 and
// advanced to 250 fires at 100 and 200; the clock ends at 250 with the next deadline at 300.
void firmware::state::advance_clock(UINT64 to)
{
    for (;;) {
        EFI_EVENT earliest = nullptr;
        // The search starts over after each firing, because a notify function may create, close or
        // rearm events, which would invalidate an iterator kept across the call.
        for (auto& [handle, e] : events) {
            if (e->deadline && *e->deadline <= to &&
                (earliest == nullptr || *e->deadline < *events[earliest]->deadline)) {
                earliest = handle;
            }
        }
        if (earliest == nullptr) {
            break;
        }
        event& e = *events[earliest];
        // A notify function may itself call Stall and take the clock beyond this deadline; the
        // clock must not run backwards.
        if (*e.deadline > now) {
            now = *e.deadline;
        }
        // The timer is rearmed before it is signalled, so that a SetTimer call from its notify
        // function has the last word. Counting from the deadline and not from the clock keeps the
        // period free of drift.
        if (e.period != 0) {
            e.deadline = *e.deadline + e.period;
        } else {
            e.deadline.reset();
        }
        signal(earliest, e);
    }
    if (to > now) {
        now = to;
    }
}

void install_event_services(EFI_BOOT_SERVICES& boot)
{
    boot.RaiseTPL = raise_tpl;
    boot.RestoreTPL = restore_tpl;
    boot.CreateEvent = create_event;
    boot.SetTimer = set_timer;
    boot.WaitForEvent = wait_for_event;
    boot.SignalEvent = signal_event;
    boot.CloseEvent = close_event;
    boot.CheckEvent = check_event;
    boot.GetNextMonotonicCount = get_next_monotonic_count;
    boot.Stall = stall;
    boot.SetWatchdogTimer = set_watchdog_timer;
    boot.CalculateCrc32 = calculate_crc32;
    boot.CopyMem = copy_mem;
    boot.SetMem = set_mem;
    boot.CreateEventEx = create_event_ex;
}

void install_console(firmware::state& s)
{
    // One text mode, number 0 in use, light grey on black, the cursor visible at the origin.
    s.console_mode = {1, 0, 0x07, 0, 0, 1};
    s.console_out.Reset = output_reset;
    s.console_out.OutputString = output_string;
    s.console_out.TestString = test_string;
    s.console_out.QueryMode = query_mode;
    s.console_out.SetMode = set_mode;
    s.console_out.SetAttribute = set_attribute;
    s.console_out.ClearScreen = clear_screen;
    s.console_out.SetCursorPosition = set_cursor_position;
    s.console_out.EnableCursor = enable_cursor;
    s.console_out.Mode = &s.console_mode;

    // The key event must exist before WaitForKey takes its address. Its type is one that
    // WaitForEvent and CheckEvent accept; they refuse EVT_NOTIFY_SIGNAL.
    s.key_event = std::make_unique<event>();
    s.key_event->type = EVT_NOTIFY_WAIT;
    s.console_in.Reset = input_reset;
    s.console_in.ReadKeyStroke = read_key_stroke;
    s.console_in.WaitForKey = s.key_event.get();

    // One handle carries both protocols, and standard error shares the output protocol, so its
    // text lands in console_calls too.
    s.console_handle = s.new_handle();
    s.handles[s.console_handle].push_back({simple_text_input_guid, &s.console_in});
    s.handles[s.console_handle].push_back({simple_text_output_guid, &s.console_out});
    s.system.ConsoleInHandle = s.console_handle;
    s.system.ConIn = &s.console_in;
    s.system.ConsoleOutHandle = s.console_handle;
    s.system.ConOut = &s.console_out;
    s.system.StandardErrorHandle = s.console_handle;
    s.system.StdErr = &s.console_out;
}

}  // namespace simfw
