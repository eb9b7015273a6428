#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include <cstddef>

namespace Vesk::Net {

// The throwing read_some and write_some of a synchronous stream, made from the forms that
// report an error code, which Derived provides (and brings these in beside with "using").
template <class Derived>
class ThrowingStreamCalls {
public:
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        boost::system::error_code error;
        const std::size_t n = static_cast<Derived&>(*this).read_some(buffers, error);
        if (error) boost::throw_exception(boost::system::system_error(error));
        return n;
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers) {
        boost::system::error_code error;
        const std::size_t n = static_cast<Derived&>(*this).write_some(buffers, error);
        if (error) boost::throw_exception(boost::system::system_error(error));
        return n;
    }
};

}  // namespace Vesk::Net
