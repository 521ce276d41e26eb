// The engine's streaming threads: a GstTaskPool subclass over threads of our own.

#include <rtc/gst/StreamingThreads.h>

#include <rtc/gst/GstInternal.h>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace yx::rtc {

namespace {

constexpr char kIdleName[] = "yx-rtc-stream";

struct Job {
    GstTaskPoolFunction func;
    gpointer data;
    bool done = false;  // under the workers' mutex
};

// The threads: one task each at a time, made when every thread is busy, kept
// idle between tasks until the engine goes.
class Workers {
  public:
    // The handle the pool gives GStreamer, or null (and `error`) once stopped
    // or when no thread can be made.
    std::shared_ptr<Job>* push(GstTaskPoolFunction func, gpointer data, GError** error) {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "the engine has gone");
            return nullptr;
        }
        auto job = std::make_shared<Job>(Job{func, data});
        if (!idle_.empty()) {
            Worker* worker = idle_.back();
            idle_.pop_back();
            worker->job = job;
            worker->wake.notify_one();
        } else {
            auto worker = std::make_unique<Worker>();
            worker->job = job;
            try {
                worker->thread = std::thread([this, w = worker.get()] { run(*w); });
            } catch (const std::system_error& e) {
                g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "no streaming thread: %s",
                            e.what());
                return nullptr;
            }
            workers_.push_back(std::move(worker));
        }
        return new std::shared_ptr<Job>(std::move(job));  // GStreamer's handle: joined or disposed
    }

    void join(std::shared_ptr<Job>* handle) {
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return (*handle)->done; });
        }
        delete handle;
    }

    // Joins every thread; each ends once its task has returned.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            for (auto& worker : workers_) worker->wake.notify_one();
        }
        // No thread is added once stopped.
        for (auto& worker : workers_) worker->thread.join();
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<Job> job;  // under the mutex
        std::condition_variable wake;
    };

    void run(Worker& worker) {
        pthread_setname_np(pthread_self(), kIdleName);
        std::unique_lock lock(mutex_);
        for (;;) {
            worker.wake.wait(lock, [&] { return worker.job || stopped_; });
            if (!worker.job) return;
            auto job = worker.job;
            lock.unlock();
            job->func(job->data);
            // A task names its thread after itself; an idle one says whose it is.
            pthread_setname_np(pthread_self(), kIdleName);
            lock.lock();
            job->done = true;
            worker.job.reset();
            idle_.push_back(&worker);
            done_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;  // the most recently used last
    bool stopped_ = false;
};

struct YxStreamingTaskPool {
    GstTaskPool parent;
    Workers* workers;  // made and freed with the object, which GLib allocates
};

struct YxStreamingTaskPoolClass {
    GstTaskPoolClass parent_class;
};

G_DEFINE_TYPE(YxStreamingTaskPool, yx_streaming_task_pool, GST_TYPE_TASK_POOL)

Workers& workersOf(GstTaskPool* pool) {
    return *reinterpret_cast<YxStreamingTaskPool*>(pool)->workers;
}

void yx_streaming_task_pool_init(YxStreamingTaskPool* self) {
    self->workers = new Workers;
}

void yx_streaming_task_pool_finalize(GObject* object) {
    delete reinterpret_cast<YxStreamingTaskPool*>(object)->workers;
    G_OBJECT_CLASS(yx_streaming_task_pool_parent_class)->finalize(object);
}

void yx_streaming_task_pool_class_init(YxStreamingTaskPoolClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = yx_streaming_task_pool_finalize;
    auto* pool = GST_TASK_POOL_CLASS(klass);
    // The threads are made as tasks come: nothing to prepare, and they go with
    // the engine rather than with a cleanup.
    pool->prepare = [](GstTaskPool*, GError**) {};
    pool->cleanup = [](GstTaskPool*) {};
    pool->push = [](GstTaskPool* self, GstTaskPoolFunction func, gpointer data,
                    GError** error) -> gpointer { return workersOf(self).push(func, data, error); };
    pool->join = [](GstTaskPool* self, gpointer id) {
        workersOf(self).join(static_cast<std::shared_ptr<Job>*>(id));
    };
    pool->dispose_handle = [](GstTaskPool*, gpointer id) {
        delete static_cast<std::shared_ptr<Job>*>(id);
    };
}

}  // namespace

StreamingThreads::StreamingThreads()
    : pool_(GST_TASK_POOL(g_object_new(yx_streaming_task_pool_get_type(), nullptr))) {
    gst_object_ref_sink(pool_);
}

StreamingThreads::~StreamingThreads() {
    workersOf(pool_).stop();
    gst_object_unref(pool_);
}

void StreamingThreads::serve(GstElement* pipeline) {
    markOwnPipeline(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &StreamingThreads::onBusMessage, this, nullptr);
    gst_object_unref(bus);
}

std::size_t StreamingThreads::threadCount() const {
    return workersOf(pool_).count();
}

GstBusSyncReply StreamingThreads::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
        GstStreamStatusType type;
        GstElement* owner = nullptr;
        gst_message_parse_stream_status(message, &type, &owner);
        const GValue* object = gst_message_get_stream_status_object(message);
        if (type == GST_STREAM_STATUS_TYPE_CREATE && object && G_VALUE_HOLDS_OBJECT(object) &&
            GST_IS_TASK(g_value_get_object(object))) {
            auto* self = static_cast<StreamingThreads*>(data);
            gst_task_set_pool(GST_TASK(g_value_get_object(object)), self->pool_);
        }
    }
    // A handler that drops a message unrefs it: the message holds its source.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace yx::rtc
