// Declarations only, for the Linux check of the EventKit adapter: the EventKit
// names it uses, written from their documented signatures. Never shipped.
#pragma once

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

typedef NS_ENUM(NSUInteger, EKEntityType) {
  EKEntityTypeEvent = 0,
  EKEntityTypeReminder = 1,
};

typedef NS_ENUM(NSInteger, EKAuthorizationStatus) {
  EKAuthorizationStatusNotDetermined = 0,
  EKAuthorizationStatusRestricted = 1,
  EKAuthorizationStatusDenied = 2,
  EKAuthorizationStatusFullAccess = 3,
  EKAuthorizationStatusWriteOnly = 4,
};

typedef void (^EKEventStoreRequestAccessCompletionHandler)(BOOL granted, NSError* error);

@interface EKCalendar : NSObject
@property(nonatomic, copy) NSString* title;
@property(nonatomic) CGColorRef CGColor;
@end

@interface EKCalendarItem : NSObject
@property(nonatomic, readonly) NSString* calendarItemIdentifier;
@property(nonatomic, strong) EKCalendar* calendar;
@property(nonatomic, copy) NSString* title;
@property(nonatomic, copy) NSString* location;
@property(nonatomic, copy) NSString* notes;
@property(nonatomic, copy) NSURL* URL;
@end

@interface EKEvent : EKCalendarItem
@property(nonatomic, copy) NSDate* startDate;
@property(nonatomic, copy) NSDate* endDate;
@property(nonatomic, getter=isAllDay) BOOL allDay;
@end

@interface EKEventStore : NSObject
+ (EKAuthorizationStatus)authorizationStatusForEntityType:(EKEntityType)entityType;
- (instancetype)init;
- (void)requestFullAccessToEventsWithCompletion:
    (EKEventStoreRequestAccessCompletionHandler)completion
    __attribute__((availability(macos, introduced = 14.0)));
- (void)requestAccessToEntityType:(EKEntityType)entityType
                       completion:(EKEventStoreRequestAccessCompletionHandler)completion;
- (NSPredicate*)predicateForEventsWithStartDate:(NSDate*)startDate
                                        endDate:(NSDate*)endDate
                                      calendars:(NSArray<EKCalendar*>*)calendars;
- (NSArray<EKEvent*>*)eventsMatchingPredicate:(NSPredicate*)predicate;
@end
