#pragma once

#include "core/Json.h"
#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "printing/PrintingServices.h"
#include "printing/info/AppTypes.h"
#include "printing/info/BoundedWorkers.h"
#include "printing/info/PrinterLists.h"
#include "printing/info/PrintersWatcher.h"
#include "wmi/WmiQuery.h"
#include "wmi/WmiValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pb {

// The WMI value converters: one property value of the WMI emulation into one optional value of
// the printer record. Null gives an absent value (arrays: an empty list). Numbers are taken from
// integers and from decimal texts ("12"), Booleans from Booleans, from "True"/"False" (any case)
// and from integers (non-zero is true). A negative number for an unsigned field gives an absent
// value; a value that is not of the field's kind, or too large for it, raises std::runtime_error.
// Pure functions; any thread.

TNullable<uint16_t> VarToNullableWord(const TWmiValue& value);
TNullable<uint32_t> VarToNullableLongWord(const TWmiValue& value);
/// Texts as they stand; Booleans as "True"/"False", integers in decimal; arrays raise.
TNullable<std::string> VarToNullableString(const TWmiValue& value);
TNullable<bool> VarToNullableBoolean(const TWmiValue& value);
/// The date and time written in the text's first fourteen characters ("YYYYMMddhhmmss"); what
/// follows (fractions, the offset from UTC) is ignored, so no offset is applied. A value that
/// does not read so (a time of day without a date, "********103000.000000+060") is absent.
TNullable<TDateTime> VarToNullableDateTime(const TWmiValue& value);
/// One entry per element, in order; a null element is an absent entry. Raises for a value that is
/// neither null nor an array.
TNullableUInt16Array VarToNullableUInt16Array(const TWmiValue& value);
TNullableStringArray VarToNullableStringArray(const TWmiValue& value);

/// The printer record of one Win32_Printer object: every field but Status (which WMI does not
/// give at this level) from the property of its name, through the converter of its kind, walking
/// the record's one field list. propertyNames and values are parallel (as ExecuteWql gives them);
/// names ignore case. Raises std::runtime_error "Not found: <property>" when a field's property is
/// missing, and the converters' errors.
TExtendedInfoPrinter WmiObjectToPrinterRecord(
    const std::vector<std::string>& propertyNames, const std::vector<TWmiValue>& values);

/// The printer lists and the printer events. "printers_list" (the installed printers' names) is
/// one-shot: the whole work runs in the constructor on the GUI thread, which ends with the data
/// reply and the last reply, or with an error reply and the last reply.
///
/// "printers_complete_list" (a summary per printer, or every WMI property at detail level 1;
/// printing/info/PrinterLists.h) waits on the spooler for each queue, so only its request keys
/// are read and its snapshot taken in the constructor; the rest runs on one of the list workers,
/// which sends the replies (the error replies, then the data reply and the last reply, or the
/// last reply after an error) through the dispatcher as soon as they are made. A key that is not
/// a valid integer is answered at once with the error reply and the last reply. kListWorkers
/// lists run at once and kListsWaiting more wait for a worker; a list beyond them gets the error
/// reply kListsBusy and the last reply at once. A handler whose page goes meanwhile is released as
/// any other: a list that has not begun is dropped, one under way sends nothing.
///
/// "on_printer_creation", "on_printer_modification" and "on_printer_deletion" are subscriptions
/// at the printers watcher (masks 1, 0xFFFFFFFA and 4): {"result":"OK"}, then one
/// {"event":<change word>,"update":<printer record>} per matching change, sent from the
/// watcher's thread; a further message whose "close" is the JSON true ends the subscription
/// with the last reply, anything else leaves it as it is. Without a running watcher: the error
/// reply "The watcher is not running" and the last reply. The destructor withdraws the
/// subscription, after a callback that is running has returned. Failures are reported in the
/// reply-only mode.
class TInfoPrintersHandler : public TSubscriber {
public:
    static constexpr int kPrintersList = 5;
    static constexpr int kPrintersCompleteList = 6;
    static constexpr int kOnPrinterCreation = 13;
    static constexpr int kOnPrinterModification = 14;
    static constexpr int kOnPrinterDeletion = 15;

    /// Subscriptions go to the printers watcher that printing holds when the handler is made.
    TInfoPrintersHandler(
        SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TPrintingServices& printing);
    ~TInfoPrintersHandler() override;
    TInfoPrintersHandler(const TInfoPrintersHandler&) = delete;
    TInfoPrintersHandler& operator=(const TInfoPrintersHandler&) = delete;

    /// Enters the handler for each operation it answers, by name and code.
    static void Register(THandlerRegistry& registry, TPrintingServices& printing);

    /// How many printer lists run at once, each on a worker thread of its own.
    static constexpr std::size_t kListWorkers = 2;
    /// How many more may wait for a worker.
    static constexpr std::size_t kListsWaiting = 16;
    static constexpr const char* kListsBusy = "Too many printer lists are being made at once; try again later";
    /// The list workers, made at the first list.
    static TBoundedWorkers& ListWorkers();

    /// The names of the printer object's installed printers, in its order; [] without a printer
    /// object.
    static Json GetPrintersList();

private:
    /// The way back from a list's worker to its handler: the handler, until its destructor
    /// withdraws it. The worker holds the lock while it sends through the handler, so that the
    /// destructor waits for a send under way (never for the spooler).
    struct TListReply {
        std::mutex lock;
        TInfoPrintersHandler* handler = nullptr;
        /// The list's work on the worker: nothing when the handler went meanwhile.
        void Run(const TPrinterListRequest& list, const TPrinterListSnapshot& snapshot);
    };
    static constexpr std::size_t kListStackSize = 4 * 1024 * 1024;

    void AnswerList(int code, const Json& request);
    /// Reads the keys of a "printers_complete_list", takes its snapshot and queues it (GUI thread).
    void StartCompleteList(const Json& request);
    /// Opens a printer-event subscription under mask (constructor, GUI thread).
    void SubscribePrinterEvents(uint32_t mask);
    /// One change from the watcher's thread, under the watcher's lock.
    void OnPrinterEvent(uint32_t flags, const TExtendedInfoPrinter& printer);
    /// A further message of the subscription (GUI thread).
    void OnSubscriptionMessage(const MessageObject& message, int kind);

    TPrintersWatcher* const m_printersWatcher;
    /// The printers-watcher subscription; 0 when there is none.
    TPrintersWatcher::TToken m_eventsToken = 0;
    /// Shared with the list's worker; none unless the handler makes a complete list.
    std::shared_ptr<TListReply> m_listReply;
};

} // namespace pb
