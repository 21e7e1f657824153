#pragma once
// The Measurements page's takes, as its roster lists them.

#include "app/takereview/TakeReview.h"

namespace velmora::app
{

struct TakeReviewTestAccess
{
    explicit TakeReviewTestAccess(TakeReview& p) : page(p) {}

    const std::vector<core::CaptureRecord>& takes() const { return page.takes_; }
    int takeIndex(const std::string& id) const
    {
        for (std::size_t i = 0; i < page.takes_.size(); ++i)
            if (page.takes_[i].capture_id == id)
                return static_cast<int>(i);
        return -1;
    }

    bool used(const std::string& id) const { return page.roster_.isIncluded(id); }
    // The average the page has prepared or opened, null for none.
    const core::CaptureAggregate* average() const { return page.average_.get(); }
    std::string headline() const { return page.headingLabel_.getText().toStdString(); }

    TakeReview& page;
};

namespace e2e
{
using TakeReviewAccess = TakeReviewTestAccess;
}

} // namespace velmora::app
