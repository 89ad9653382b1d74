#pragma once

#include "core/Json.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// A text message as the dispatcher reads it: the envelope's id and "type", and the parameters
/// its "data" carries as JSON text, each parsed within the bounds of ParseJson, or what failed
/// to parse. Made by Parse, a function of the text alone, so that a connection thread parses
/// before it hands the message to the GUI thread; the dispatcher answers from it there, in the
/// order it checks a message in (see TSubscriberManager::ProcessTextMessage).
struct TParsedText {
    /// Parses text. Any thread: it reads nothing but text and never throws; a failure is kept.
    static TParsedText Parse(std::string_view text);

    /// The envelope went past a bound: its text, the error reply to send under readId (the id
    /// read before the bound, "NO_ID" when none was).
    std::optional<std::string> envelopeBound;
    std::string readId;
    /// The envelope is not JSON, not an object, or its id is neither a string nor a number.
    std::exception_ptr envelopeFailure;
    /// The envelope has an id; id is its text.
    bool hasId = false;
    std::string id;
    /// The envelope's "type" when it is a JSON string.
    std::optional<std::string> type;
    /// The parameters ("data" parsed when it is a string, {} otherwise), parsed only for an
    /// envelope with a usable id; the bound they went past, or why they are not JSON.
    Json params;
    std::optional<std::string> paramsBound;
    std::exception_ptr paramsFailure;
};

} // namespace pb
