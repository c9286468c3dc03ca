#pragma once

// What a paging transition controller needs of the page dots it drives: the page count and the
// current page. The in-session dots (SRLPageControl) and any other row of dots implement it.

#include <cstdint>

namespace stridelo {

class SRLPagingTransitionPageControl {
public:
    virtual ~SRLPagingTransitionPageControl() = default;
    virtual int32_t numberOfPages() const = 0;
    virtual void setNumberOfPages(int32_t numberOfPages) = 0;
    virtual int32_t currentPage() const = 0;
    virtual void setCurrentPage(int32_t page) = 0;
};

}  // namespace stridelo
