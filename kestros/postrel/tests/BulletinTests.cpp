// The bulletin record's description and the distributor's section mapper.

#include <gtest/gtest.h>

#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/SectionIdentifierMapper.h"

namespace kestros::postrel {
namespace {

// Unset fields still show up by name: publisherMatchID is never assigned here, so it must print as
// "(null)". The title and message must stay out of the description altogether, which is why one
// word of each is searched for.
TEST(BulletinTest, DescriptionCarriesIdentifiersButNoText) {
    PSTBulletin b;
    b.bulletinID = "b-1";
    b.sectionID = "com.example.mail";
    b.title = "Lunch at noon";
    b.message = "Meet at 555 Elm Street";
    std::string d = description(b);
    EXPECT_NE(d.find("b-1"), std::string::npos);
    EXPECT_NE(d.find("publisherMatchID=(null)"), std::string::npos);
    EXPECT_EQ(d.find("Lunch"), std::string::npos);
    EXPECT_EQ(d.find("Elm"), std::string::npos);
}

TEST(SectionIdentifierMapperTest, EachLookUpFindsItsOwnKindOfIdentifier) {
    TidrelSectionIdentifierMapper mapper;
    // The initializer order is local, mirrored, universal. mappingWithSectionID accepts either of
    // the last two, while the other two look-ups each match a single kind, so the mirrored
    // identifier finds nothing as a local one.
    mapper.addMapping({"com.example.watch.mail", "com.example.mail.mirrored", "com.example.mail"});
    EXPECT_EQ(mapper.mappingWithSectionID("com.example.mail.mirrored")->localSectionID, "com.example.watch.mail");
    EXPECT_EQ(mapper.mappingWithSectionID("com.example.mail")->localSectionID, "com.example.watch.mail");
    EXPECT_TRUE(mapper.mappingWithLocalSectionID("com.example.watch.mail"));
    EXPECT_FALSE(mapper.mappingWithLocalSectionID("com.example.mail.mirrored"));
    EXPECT_TRUE(mapper.mappingWithMirroredSectionID("com.example.mail.mirrored"));
    EXPECT_FALSE(mapper.mappingWithSectionID("com.example.other"));
    // The same local section replaces its mapping.
    mapper.addMapping({"com.example.watch.mail", "m2", "u2"});
    EXPECT_EQ(mapper.mappingWithLocalSectionID("com.example.watch.mail")->universalSectionID, "u2");
    mapper.removeAllMappings();
    // "u2" belonged to the replacement mapping, so this shows that removal also reaches entries
    // that took another's place.
    EXPECT_FALSE(mapper.mappingWithSectionID("u2"));
}

}  // namespace
}  // namespace kestros::postrel
