/*
 * Follows the reference count that RCPtr keeps in its RefCounted pointee through copies,
 * assignments and releases. Deletions are seen through Counted, whose destructor increments an int
 * of the test, so that int has to be declared before the pointers and outlive them.
 */
#include "core/RCPtr.h"

#include <gtest/gtest.h>

namespace {

class Counted : public RefCounted {
public:
    explicit Counted(int* deletions) : fDeletions(deletions) {}
    ~Counted() override { ++*fDeletions; }
    RCPtr<Counted> fChild;

private:
    int* fDeletions;
};

TEST(RCPtr, SelfAssignmentAndSamePointeeKeepCount)
{
    int deletions = 0;
    RCPtr<Counted> a(new Counted(&deletions));
    RCPtr<Counted>& alias = a;
    a = alias;
    EXPECT_EQ(a->GetRefCount(), 1);
    RCPtr<Counted> b(a);
    EXPECT_EQ(a->GetRefCount(), 2);
    b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    // The count sits in the object itself, so assigning the bare pointer finds the same count and
    // the total stays 2.
    a = a.GetRawPointer();
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(deletions, 0);
}

TEST(RCPtr, LastReleaseDeletesExactlyOnce)
{
    int deletions = 0;
    {
        RCPtr<Counted> a(new Counted(&deletions));
        {
            RCPtr<Counted> b = a;
            // The conversion to a const pointee takes a reference as well: a, b and c make 3.
            RCPtr<const Counted> c = b;
            EXPECT_EQ(c->GetRefCount(), 3);
            EXPECT_TRUE(c == a);
        }
        EXPECT_EQ(deletions, 0);
        EXPECT_EQ(a->GetRefCount(), 1);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(RCPtr, ReassignmentReleasesOldPointee)
{
    int first = 0;
    int second = 0;
    RCPtr<Counted> a(new Counted(&first));
    a = new Counted(&second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    a = nullptr;
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(a.IsNull());
    EXPECT_FALSE(a.IsNotNull());
}

TEST(RCPtr, AssigningAnObjectOwnedByTheOldPointeeKeepsIt)
{
    int parentDeletions = 0;
    int childDeletions = 0;
    RCPtr<Counted> p(new Counted(&parentDeletions));
    p->fChild = new Counted(&childDeletions);
    // The source pointer is a member of the object that p releases here. The child has to be
    // referenced before the parent goes, or it would be deleted with it.
    p = p->fChild;
    EXPECT_EQ(parentDeletions, 1);
    EXPECT_EQ(childDeletions, 0);
    EXPECT_EQ(p->GetRefCount(), 1);
}

TEST(RCPtr, EqualityAndNulls)
{
    int d = 0;
    RCPtr<Counted> n1;
    RCPtr<Counted> n2;
    EXPECT_TRUE(n1 == n2);
    RCPtr<Counted> a(new Counted(&d));
    RCPtr<Counted> b(new Counted(&d));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(n1.GetRawPointer(), nullptr);
}

TEST(RCPtrDeathTest, ArrowOnNullStops)
{
    RCPtr<Counted> n;
    // Either of the two spellings of the assertion may match.
    EXPECT_DEATH((void)n->GetRefCount(), "pointee && pointee->GetRefCount\\(\\)>=0|fPointee && fPointee->GetRefCount\\(\\) >= 0");
}

} // namespace
