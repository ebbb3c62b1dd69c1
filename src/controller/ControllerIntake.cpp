#include "controller/Controller.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/TextRules.h"
#include "events/EventParser.h"
#include "events/EventVocabulary.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "net/SenderAddress.h"

namespace quorvel {

// Intake, on the main thread: each datagram is parsed, judged and queued or
// refused, with the refusals' rate-limited lines.

namespace {

// The first words of each refusal's line.
std::string refusalReason(Controller::Refusal reason, const Controller::Options& options) {
  using Refusal = Controller::Refusal;
  switch (reason) {
    case Refusal::NO_IPV4_SENDER:
      return "Datagram dropped: its sender has no IPv4 address";
    case Refusal::NOT_READABLE:
      return "Datagram dropped: it is not a disk event message";
    case Refusal::UNKNOWN_EVENT:
      return "Datagram dropped: its event is not one of disk_mounted, disk_status, "
             "disk_unmounted, no_disk";
    case Refusal::MISSING_FIELD:
      return "Datagram dropped: it lacks a field that its event needs";
    case Refusal::BAD_ADDRESS:
      return "Datagram dropped: its ip is neither a dotted IPv4 address nor a host name";
    case Refusal::FIELD_TOO_LONG:
      return "Datagram dropped: its label is longer than " +
             std::to_string(Controller::MAXIMUM_LABEL_BYTES) + " bytes, or its uuid, mac or ip " +
             "longer than " + std::to_string(Controller::MAXIMUM_FIELD_BYTES);
    case Refusal::QUEUE_FULL:
      return "Disk event dropped: " + std::to_string(options.eventQueueLimit) +
             " events wait in the event queue, its limit";
    case Refusal::LIST_FULL:
      return "Disk not published: " + std::to_string(options.mountedDiskLimit) +
             " disks are listed, the limit";
    case Refusal::HOST_SHARE:
      return "Disk not published: its host has " + std::to_string(options.hostShare) +
             " disks listed, its share";
    case Refusal::OTHER_HOST:
      return "Disk event dropped: its disk was announced by ";
    case Refusal::NOT_ON_SENDER:
      return "Disk event dropped: its share is not on its sender but on ";
    case Refusal::HELD_FOR_OWNER:
      return "Disk event dropped: its disk was withdrawn less than " +
             std::to_string(static_cast<long long>(options.ownershipHold)) +
             " s ago and stays the disk of ";
  }
  return std::string();
}

int32_t refusalLevel(Controller::Refusal reason) {
  using Refusal = Controller::Refusal;
  switch (reason) {
    case Refusal::QUEUE_FULL:
    case Refusal::LIST_FULL:
    case Refusal::HOST_SHARE:
      return LOG_TYPE_ERROR;
    default:
      return LOG_TYPE_WARNING;
  }
}

bool longerThan(const Text& text, size_t bytes) { return text && text->size() > bytes; }

}  // namespace

std::unique_ptr<RefusalLog> Controller::_makeRefusalLog(Refusal reason, const Options& options) {
  return std::make_unique<RefusalLog>(refusalReason(reason, options), refusalLevel(reason),
                                      std::chrono::duration<double>(options.refusalLinePeriod));
}

void Controller::serverReceivedDataFromAddress(Server& /*server*/, const Bytes& data,
                                               const Bytes& address) {
  if (gSystemWillTerminate.load()) return;
  // Our sockets are IPv4 ones: a sender without an IPv4 address cannot be
  // bound to its disks.
  const Text sender = ipv4SenderOf(address);
  if (!sender) {
    _refuse(Refusal::NO_IPV4_SENDER, std::string("an unknown address"));
    return;
  }
  DiskRef disk = EventParser::parse(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (std::optional<Refusal> why = _whyInvalid(disk)) {
    _refuse(*why, sender);
    return;
  }
  disk->setSenderAddress(sender);
  if (!_isShareOnSender(disk)) {
    _refuse(Refusal::NOT_ON_SENDER, sender, *disk->ipAddress());
    return;
  }
  if (!_mayEnterQueue(disk)) return;
  if (!_isUniqueEvent(disk)) return;
  // The parser has reported a disk_mounted or disk_unmounted in full
  // already: the line names its sender only, so no datagram shows twice.
  const bool reported = disk->eventName() == EVENT_DISK_MOUNTED ||
                        disk->eventName() == EVENT_DISK_UNMOUNTED;
  std::string accepted =
      options_.verbose && !reported ? EventVocabulary::datagramOf(*disk) : std::string();
  // Past the limit the new record goes, unless its host has far fewer
  // waiting than the host with the most.
  std::string displaced;
  if (!diskEventQueue_.enqueue(std::move(disk), &displaced)) {
    _refuse(Refusal::QUEUE_FULL, sender);
    return;
  }
  // A host with many waiting gave way: its record is the one dropped.
  if (!displaced.empty()) _refuse(Refusal::QUEUE_FULL, displaced);
  if (options_.verbose) {
    Logger::logMessage("Datagram from " + *sender + " accepted" +
                           (reported ? std::string(", the event received above")
                                     : ": " + escapeForLog(accepted)),
                       LOG_TYPE_INFORMATION);
  }
}

std::optional<Controller::Refusal> Controller::_whyInvalid(const DiskRef& disk) const {
  if (!disk || !disk->eventName()) return Refusal::NOT_READABLE;
  // Before anything else looks at them: no field of this size is real.
  if (longerThan(disk->label(), MAXIMUM_LABEL_BYTES) ||
      longerThan(disk->uuid(), MAXIMUM_FIELD_BYTES) ||
      longerThan(disk->macAddress(), MAXIMUM_FIELD_BYTES) ||
      longerThan(disk->ipAddress(), MAXIMUM_FIELD_BYTES)) {
    return Refusal::FIELD_TOO_LONG;
  }
  const EventVocabulary::Event* event = EventVocabulary::findEvent(*disk->eventName());
  if (event == nullptr) return Refusal::UNKNOWN_EVENT;
  if (!event->isCarriedBy(*disk)) return Refusal::MISSING_FIELD;
  if (event->needs(KEY_IP) && !isShareHost(*disk->ipAddress())) return Refusal::BAD_ADDRESS;
  return std::nullopt;
}

bool Controller::_isShareOnSender(const DiskRef& disk) {
  const bool announces = isNamed(disk->eventName(), EVENT_DISK_MOUNTED) ||
                         isNamed(disk->eventName(), EVENT_DISK_STATUS);
  if (!announces) return true;
  const Text& sender = disk->senderAddress();
  if (!sender) return false;
  // 127.0.0.0/8, in the dotted form intake names senders by.
  if (sender->rfind("127.", 0) == 0) return true;
  return disk->ipAddress() == sender;
}

bool Controller::_isUniqueEvent(const DiskRef& disk) const {
  // Only the last waiting record of the same disk decides: an equal record
  // earlier in the queue may have been overtaken by a different one (a disk
  // unplugged and plugged in again), and the new record must then stay.
  // Asked of the waiting record, with the new one as argument. A record of
  // another sender never makes it a duplicate: one host's record must not
  // swallow another's.
  DiskRef waiting = diskEventQueue_.lastConcerning(*disk);
  return !waiting || waiting->senderAddress() != disk->senderAddress() ||
         !waiting->isEqual(*disk);
}

bool Controller::_mayEnterQueue(const DiskRef& disk) {
  // Only reports take the look: they are what a host past its share floods
  // with. A withdrawal is judged when it is handled, and a flood of them
  // costs no lock here.
  const bool announces = isNamed(disk->eventName(), EVENT_DISK_MOUNTED) ||
                         isNamed(disk->eventName(), EVENT_DISK_STATUS);
  if (!announces) return true;
  Refusal reason = Refusal::LIST_FULL;
  std::string owner;
  {
    // One look at the list per datagram, under one lock.
    MutexLock guard(listLock_);
    if (DiskRef listed = mountedDisks_.find(*disk->uuid())) {
      if (listed->senderAddress() == disk->senderAddress()) return true;
      reason = Refusal::OTHER_HOST;
      owner = describe(listed->senderAddress());
    } else if (std::string held = withdrawnDisks_.ownerAt(*disk->uuid(), now());
               !held.empty() && held != disk->senderAddress()) {
      reason = Refusal::HELD_FOR_OWNER;
      owner = std::move(held);
    } else if (mountedDisks_.countFrom(disk->senderAddress()) >= options_.hostShare) {
      reason = Refusal::HOST_SHARE;
    } else if (mountedDisks_.size() < options_.mountedDiskLimit ||
               mountedDisks_.countFrom(disk->senderAddress()) < mountedDisks_.largestCount()) {
      // Below the limit, or full but shared unfairly: the handling makes
      // room by the host with the most.
      return true;
    }
  }
  _refuse(reason, disk->senderAddress(), owner);
  return false;
}

bool Controller::_canListAnotherDisk(const DiskRef& disk, DiskRef* room) {
  Refusal reason = Refusal::LIST_FULL;
  std::string owner;
  {
    MutexLock guard(listLock_);
    if (std::string held = disk->uuid() ? withdrawnDisks_.ownerAt(*disk->uuid(), now())
                                        : std::string();
        !held.empty() && held != disk->senderAddress()) {
      reason = Refusal::HELD_FOR_OWNER;
      owner = std::move(held);
    } else if (mountedDisks_.countFrom(disk->senderAddress()) >= options_.hostShare) {
      reason = Refusal::HOST_SHARE;
    } else if (mountedDisks_.size() < options_.mountedDiskLimit) {
      return true;
    } else if (mountedDisks_.countFrom(disk->senderAddress()) < mountedDisks_.largestCount()) {
      // Full, but shared unfairly: the host with the most gives way.
      if (room != nullptr) *room = mountedDisks_.newestOfLargestSender();
      return true;
    }
  }
  _refuse(reason, disk->senderAddress(), owner);
  return false;
}

void Controller::_evictDisk(const DiskRef& listed, const DiskRef& newcomer) {
  Logger::logMessage("Disk " + describe(listed->label()) + " of " +
                         describe(listed->senderAddress()) +
                         " is withdrawn to make room for a disk of " +
                         describe(newcomer->senderAddress()) +
                         ", which has fewer disks listed, as the list is full",
                     LOG_TYPE_WARNING);
  _unmountDisk(listed, RemovalReason::EVICTED);
}

bool Controller::_isFromAnnouncingHost(const DiskRef& event) {
  if (isNamed(event->eventName(), EVENT_NO_DISK)) return true;
  DiskRef listed = _findMountedInternalDisk(event);
  if (!listed || listed->senderAddress() == event->senderAddress()) return true;
  _refuse(Refusal::OTHER_HOST, event->senderAddress(), describe(listed->senderAddress()));
  return false;
}

void Controller::_refuse(Refusal reason, const Text& sender, const std::string& detail) {
  refusals_[static_cast<size_t>(reason)]->refuse(now(), describe(sender), detail);
}

void Controller::writePendingRefusals() {
  const Date time = now();
  for (const auto& refusals : refusals_) refusals->writePending(time);
}

}  // namespace quorvel
