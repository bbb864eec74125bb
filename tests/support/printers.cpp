/*
 * Writes a failure kind as its enumerator's name, or as a number when no case matches.
 */
#include "tests/support/printers.h"

namespace kestrova {

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in
// kestrova and not move to kestrova::testing.
void PrintTo(Failure::Kind kind, std::ostream* out) {
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a kind added without a case. Each case returns, so only an unlisted value reaches the last
    // line: 99 would print as Kind(99).
    switch (kind) {
        case Failure::Kind::kConnection:
            *out << "kConnection";
            return;
        case Failure::Kind::kNetwork:
            *out << "kNetwork";
            return;
        case Failure::Kind::kTimedOut:
            *out << "kTimedOut";
            return;
        case Failure::Kind::kHttpStatus:
            *out << "kHttpStatus";
            return;
        case Failure::Kind::kRedirect:
            *out << "kRedirect";
            return;
        case Failure::Kind::kRefusedAnswer:
            *out << "kRefusedAnswer";
            return;
        case Failure::Kind::kTooLarge:
            *out << "kTooLarge";
            return;
        case Failure::Kind::kNotADocument:
            *out << "kNotADocument";
            return;
        case Failure::Kind::kUnsupported:
            *out << "kUnsupported";
            return;
        case Failure::Kind::kBadName:
            *out << "kBadName";
            return;
        case Failure::Kind::kDisk:
            *out << "kDisk";
            return;
        case Failure::Kind::kInternal:
            *out << "kInternal";
            return;
    }
    *out << "Kind(" << static_cast<int>(kind) << ")";
}

}  // namespace kestrova
