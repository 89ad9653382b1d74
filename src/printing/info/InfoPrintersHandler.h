#pragma once

#include "core/Json.h"
#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "printing/PrintingServices.h"
#include "printing/info/AppTypes.h"
#include "printing/info/PrintersWatcher.h"
#include "wmi/WmiQuery.h"
#include "wmi/WmiValue.h"

#include <cstdint>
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

/// The printer lists and the printer events. "printers_list" (the installed printers' names)
/// and "printers_complete_list" (a summary per printer, or every WMI property at detail level 1)
/// are one-shot: the whole work runs in the constructor on the GUI thread, which ends with the
/// data reply and the last reply, or with an error reply and the last reply.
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

    /// The names of the printer object's installed printers, in its order; [] without a printer
    /// object.
    static Json GetPrintersList();
    /// The summaries of all printers (an array) or of the printer named printerName (an object,
    /// {} when WMI has no printer of that Caption); with icons of iconSizeClass when above 0.
    /// Never raises: a printer that cannot be read is reported and left out, any other failure is
    /// reported and ends the walk with what was described so far. The printer object's selection
    /// is put back afterwards.
    Json GetPrintersBasicInfo(const std::string& printerName, int iconSizeClass);
    /// Every Win32_Printer property of all printers (an array) or of the printer named
    /// printerName (an object, {} when none), as the printer record's 85 members. Raises what the
    /// query and the converters raise; the icon size class is not used at this level.
    static Json GetPrintersFullInfo(const std::string& printerName, int iconSizeClass);

private:
    void AnswerList(int code, const Json& request);
    static Json DescribeRow(const TWmiRow& row);
    /// Opens a printer-event subscription under mask (constructor, GUI thread).
    void SubscribePrinterEvents(uint32_t mask);
    /// One change from the watcher's thread, under the watcher's lock.
    void OnPrinterEvent(uint32_t flags, const TExtendedInfoPrinter& printer);
    /// A further message of the subscription (GUI thread).
    void OnSubscriptionMessage(const MessageObject& message, int kind);

    TPrintersWatcher* const m_printersWatcher;
    /// The printers-watcher subscription; 0 when there is none.
    TPrintersWatcher::TToken m_eventsToken = 0;
};

} // namespace pb
