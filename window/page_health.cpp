// The page's health: a page whose web process stops answering gets a bar that says so, offers to
// wait or to reload it, and goes by itself when the page answers again; a page whose process
// keeps ending is loaded again only until its ends come too fast, then the bar says it stopped.
//
// The engine only notices a stuck process when the window sends it something, so while the
// window shows a page it is asked something trivial every few seconds; no answer in time counts
// as a hang, as does the engine's own word.
#include "window/page_health.h"

#include "host/logs.h"
#include "host/qb_delegate.h"
#include "window/main_window.h"

namespace qb {

platform::PageBarContent pageNotRespondingBar() {
  return {kPageNotRespondingText, {{kWaitButtonTitle, "\x1b"}, {kReloadPageButtonTitle, ""}}};
}

platform::PageBarContent pageStoppedWorkingBar() {
  return {kPageStoppedWorkingText, {{kReloadPageButtonTitle, ""}}};
}

bool PageEndCount::recordEnd(TimePoint now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  if (ends_.size() < kLimit) return false;
  ends_.clear();
  return true;
}

namespace {

// A repeating timer that fires once.
std::unique_ptr<platform::Timer> once(platform::MainLoop& loop, double seconds,
                                      std::function<void()> work) {
  auto timer = std::make_shared<platform::Timer*>(nullptr);
  auto made = loop.scheduleRepeating(seconds, [timer, work = std::move(work)] {
    if (*timer) (*timer)->invalidate();
    work();
  });
  *timer = made.get();
  return made;
}

}  // namespace

void QBDelegate::startPageWatch() {
  pageCheckTimer_ =
      platform().mainLoop().scheduleRepeating(settings_.pageCheckInterval, [weak = weak()] {
        if (auto self = weak.lock()) self->askPage();
      });
}

void QBDelegate::askPage() {
  if (!web_ || pageClosed_ || pageAsked_ || pageStopped_ || quitting_ || personsTime()) return;
  pageAsked_ = true;
  const unsigned generation = pageGeneration_;
  web_->askPage([weak = weak(), generation] {
    if (auto self = weak.lock()) self->pageAnswered(generation);
  });
  pageAnswerDeadline_ =
      once(platform().mainLoop(), settings_.pageAnswerLimit, [weak = weak(), generation] {
        auto self = weak.lock();
        if (self && generation == self->pageGeneration_) self->pageStoppedResponding();
      });
}

void QBDelegate::pageAnswered(unsigned generation) {
  if (generation != pageGeneration_) return;
  pageAsked_ = false;
  pageAnswerDeadline_.reset();
  pageRespondsAgain();
}

void QBDelegate::webViewResponsivenessChanged(bool responsive) {
  if (responsive) {
    // It answered something: a question of ours still out (and perhaps lost) is asked anew.
    forgetPageQuestion();
    pageRespondsAgain();
  } else {
    pageStoppedResponding();
  }
}

void QBDelegate::pageStoppedResponding() {
  // A page waiting for the person (its alert's answer, say) is not hung.
  if (pageHung_ || pageStopped_ || quitting_ || personsTime()) return;
  pageHung_ = true;
  hostLog("the page stopped responding");
  showPageBar(pageNotRespondingBar());
}

void QBDelegate::pageRespondsAgain() {
  if (!pageHung_) return;
  pageHung_ = false;
  pageWaitTimer_.reset();
  hostLog("the page responds again");
  hidePageBar();
}

std::shared_ptr<void> QBDelegate::holdForThePerson() {
  if (personsHolds_++ == 0) {
    // A question out now would be answered only after the person: it is not counted.
    forgetPageQuestion();
  }
  return std::shared_ptr<void>(nullptr, [weak = weak()](void*) {
    if (auto self = weak.lock()) self->personsTimeEnded();
  });
}

void QBDelegate::personsTimeEnded() {
  if (--personsHolds_ > 0) return;
  // The watch from zero: the page has its whole limit from now.
  forgetPageQuestion();
  if (pageCheckTimer_) {
    startPageWatch();
    askPage();
  }
}

void QBDelegate::showPageBar(const platform::PageBarContent& bar) {
  if (!window_) return;
  const bool stopped = bar == pageStoppedWorkingBar();
  window_->showPageBar(bar, [weak = weak(), stopped](size_t button) {
    auto self = weak.lock();
    if (!self) return;
    // The stopped bar has "Reload Page" only; the other has "Wait" first.
    if (stopped || button == 1) {
      self->reloadPage();
    } else if (button == 0) {
      self->waitForPage();
    }
  });
}

void QBDelegate::hidePageBar() {
  if (window_) window_->hidePageBar();
}

void QBDelegate::waitForPage() {
  if (!pageHung_) return;
  hidePageBar();
  pageWaitTimer_ = once(platform().mainLoop(), settings_.pageWaitAgain, [weak = weak()] {
    auto self = weak.lock();
    if (self && self->pageHung_ && !self->quitting_) self->showPageBar(pageNotRespondingBar());
  });
}

void QBDelegate::webInspectorChanged(bool open) {
  // The person's time: a page held in the debugger answers nothing. A hang seen before the tools
  // opened stays shown.
  if (!open) {
    inspectorHold_.reset();
  } else if (!inspectorHold_) {
    inspectorHold_ = holdForThePerson();
  }
}

void QBDelegate::forgetPageQuestion() {
  ++pageGeneration_;
  pageAsked_ = false;
  pageAnswerDeadline_.reset();
}

void QBDelegate::reloadPage() {
  if (!web_ || quitting_) return;
  const bool wasHung = pageHung_;
  pageHung_ = false;
  pageStopped_ = false;
  pageWaitTimer_.reset();
  pageEnds_.reset();
  hidePageBar();
  if (wasHung) {
    hostLog("the page was reloaded: it did not respond");
    // Its end is the host's doing: not counted, and the load below is its reload.
    pageEndedByHost_ = true;
    web_->terminateWebProcess();
  }
  forgetPageQuestion();
  if (url_) {
    // The person's place: the page that was showing, when it is the server's. The reload after a
    // crash takes the base address instead.
    std::optional<std::string> page;
    if (committedURL_ && isServerOrigin(*committedURL_)) page = committedURL_;
    showServerPage(page);
  } else {
    web_->setBackgroundColors(kLoadingPageBackground);
    web_->confineMainFrame(mainFrameRules());
    web_->loadHTMLString(kLoadingPageHTML);
  }
}

bool QBDelegate::pageEndedMayReload() {
  // The process is gone, and with it any question to it and any hang of it.
  forgetPageQuestion();
  if (pageHung_) {
    pageHung_ = false;
    pageWaitTimer_.reset();
    hidePageBar();
  }
  if (pageEndedByHost_) {
    pageEndedByHost_ = false;
    return false;
  }
  if (!url_ || pageStopped_ || quitting_) return false;
  if (!pageEnds_.recordEnd(settings_.clock())) return true;
  pageStopped_ = true;
  hostLog("the page stopped working 3 times in a minute; not loaded again until asked");
  showPageBar(pageStoppedWorkingBar());
  return false;
}

}  // namespace qb
