#pragma once

// The request method of both request routines.

namespace web {

enum class Method { Get, Post, Head };

// The method a routine's number names: 0 GET, 1 POST, 2 HEAD; any other number GET.
constexpr Method MethodOf(int number) {
    switch (number) {
    case 1:
        return Method::Post;
    case 2:
        return Method::Head;
    default:
        return Method::Get;
    }
}

// "GET", "POST" or "HEAD".
constexpr const char* MethodName(Method method) {
    switch (method) {
    case Method::Post:
        return "POST";
    case Method::Head:
        return "HEAD";
    case Method::Get:
        break;
    }
    return "GET";
}

} // namespace web
